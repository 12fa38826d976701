#include "tlsdetection.h"

namespace TlsDetection {

Kind classify(QByteArrayView received, bool peerClosed, bool tlsEnabled) {
    if (received.isEmpty())
        // A peer that closed before its first byte is handled (and closed) as plain text.
        return peerClosed ? Kind::Plain : Kind::Undecided;
    if (tlsEnabled && static_cast<unsigned char>(received.front()) == HandshakeRecord)
        return Kind::Tls;
    return Kind::Plain;
}

} // namespace TlsDetection
