#pragma once

// How a connection on the server's one port says what it speaks: a TLS client's first byte is
// the content type of a handshake record (its ClientHello); a plain-text command never starts
// with that byte. The answer comes from the first byte alone, so however the network cuts the
// first arrival, the same bytes give the same answer.

#include <QByteArrayView>

namespace TlsDetection {

// The content type of a TLS handshake record.
inline constexpr unsigned char HandshakeRecord = 0x16;

enum class Kind : unsigned char { Undecided, Plain, Tls };

// `received`: what the peer has sent so far (it may stay in the socket); `peerClosed`: it will
// send nothing more. Without `tlsEnabled` every connection is plain text.
Kind classify(QByteArrayView received, bool peerClosed, bool tlsEnabled);

} // namespace TlsDetection
