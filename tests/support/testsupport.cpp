#include "support/testsupport.h"

#include <QtGlobal>

namespace TestSupport {

QString sourceDir() {
    return qEnvironmentVariable("KELVO_SOURCE_DIR");
}

} // namespace TestSupport
