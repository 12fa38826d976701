#pragma once

// Shared helpers of the test suite.

#include <QString>

namespace TestSupport {

// The repository's top folder (for committed fixtures and resources).
QString sourceDir();

} // namespace TestSupport
