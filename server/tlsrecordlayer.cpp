/*
 * Carries an established TLS 1.3 session over a plain socket, doing its own record framing and key
 * schedule and using OpenSSL only for ciphers and HMAC. Each direction holds a secret, key, IV,
 * sequence number and key id: incoming bytes go from read() through open(), which decrypts in
 * place, and outgoing bytes go from write() through seal() and sealRecord() to the socket, the
 * unsent rest waiting in m_pending. Records must be opened and sent in exact sequence order,
 * because the sequence number is part of the nonce. The first failure recorded by fail() is final,
 * and later reads and writes report it as EPROTO.
 */
#include "tlsrecordlayer.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Record content types (RFC 8446, section 5.1).
constexpr unsigned char Alert = 21;
constexpr unsigned char Handshake = 22;
constexpr unsigned char ApplicationData = 23;
// Alert levels and the alerts this layer sends.
constexpr unsigned char Warning = 1;
constexpr unsigned char Fatal = 2;
constexpr unsigned char CloseNotify = 0;
constexpr unsigned char UnexpectedMessage = 10;
constexpr unsigned char BadRecordMac = 20;
constexpr unsigned char RecordOverflow = 22;
constexpr unsigned char DecodeError = 50;
constexpr unsigned char InternalError = 80;
// A failure that answers with no alert (the peer's own fatal alert).
constexpr unsigned char NoAlert = 0xFF;
// The one handshake message read() accepts; any other handshake message ends the session.
constexpr unsigned char KeyUpdateMessage = 24;

constexpr int TagBytes = 16;
// Plaintext sealed at once before it is sent.
constexpr qsizetype SealChunk = 64 * 1024;

// cipher and digest are names for OpenSSL's fetch functions. secretBytes equals the digest's
// output length, which lets expandLabel() produce a whole secret from one HMAC block.
struct SuiteInfo {
    const char* cipher;
    const char* digest;
    int keyBytes;
    int secretBytes;
};

// The enumerator's value is the row index, so the rows must stay in the order of Suite's
// enumerators.
const SuiteInfo& info(TlsRecordLayer::Suite suite) {
    static const SuiteInfo suites[] = {
        {"AES-128-GCM", "SHA256", 16, 32},
        {"AES-256-GCM", "SHA384", 32, 48},
        {"ChaCha20-Poly1305", "SHA256", 32, 32},
    };
    return suites[int(suite)];
}

// The cipher contexts of this thread, one per suite and direction, each loaded with the key it
// was last used with (keys are numbered, so a freed session's key is never taken for a new one).
struct SharedCipher {
    EVP_CIPHER_CTX* ctx = nullptr;
    // 0 means that no key is known to be loaded; real ids start at 1, so 0 never matches one.
    std::uint64_t keyId = 0;
};

// Fetched algorithms and contexts are created on first use and kept until the thread ends. Every
// session on the thread shares them without a lock, so a context may hold another session's key
// between two records. OpenSSL's free functions accept null, so unused slots need no check.
struct SharedCiphers {
    SharedCipher contexts[3][2];
    EVP_CIPHER* ciphers[3] = {};
    EVP_MD* digests[3] = {};
    ~SharedCiphers() {
        for (auto& bySuite : contexts)
            for (SharedCipher& c : bySuite)
                EVP_CIPHER_CTX_free(c.ctx);
        for (EVP_CIPHER* c : ciphers)
            EVP_CIPHER_free(c);
        for (EVP_MD* d : digests)
            EVP_MD_free(d);
    }
};

thread_local SharedCiphers shared;
// Atomic because sessions on different threads draw their ids from the same counter.
std::atomic<std::uint64_t> nextKeyId{1}; // only ever grows

const EVP_MD* digestOf(TlsRecordLayer::Suite suite) {
    // A reference into the thread's table, so the fetched digest is remembered; after a failed
    // fetch the slot stays null and the next call tries again.
    EVP_MD*& d = shared.digests[int(suite)];
    if (!d)
        d = EVP_MD_fetch(nullptr, info(suite).digest, nullptr);
    return d;
}

// The context for `suite` and direction, loaded with `key`; nullptr when OpenSSL fails.
EVP_CIPHER_CTX* cipherFor(TlsRecordLayer::Suite suite, bool sealing, std::uint64_t keyId,
                          const unsigned char* key, const unsigned char* nonce) {
    SharedCipher& c = shared.contexts[int(suite)][sealing ? 1 : 0];
    if (!c.ctx) {
        EVP_CIPHER*& cipher = shared.ciphers[int(suite)];
        if (!cipher)
            cipher = EVP_CIPHER_fetch(nullptr, info(suite).cipher, nullptr);
        c.ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
        // This first init fixes only the algorithm and direction; key and nonce follow below. On
        // failure the slot goes back to null, so a half-prepared context is never reused.
        if (!c.ctx || EVP_CipherInit_ex(c.ctx, cipher, nullptr, nullptr, nullptr, sealing) != 1) {
            EVP_CIPHER_CTX_free(c.ctx);
            c.ctx = nullptr;
            return nullptr;
        }
        c.keyId = 0;
    }
    // The key schedule is skipped when this key was the last one loaded here; the nonce is set on
    // every call because it differs for each record.
    const bool loaded = c.keyId == keyId;
    // Were the old id left in place, a failed init could make a later call believe the key is
    // still loaded.
    c.keyId = 0; // unknown until the init below succeeded
    if (EVP_CipherInit_ex(c.ctx, nullptr, nullptr, loaded ? nullptr : key, nonce, sealing) != 1)
        return nullptr;
    c.keyId = keyId;
    return c.ctx;
}

// HKDF-Expand-Label (RFC 8446, section 7.1) with an empty context, for outputs no longer than
// the hash: one HMAC block.
bool expandLabel(TlsRecordLayer::Suite suite, const unsigned char* secret, const char* label,
                 unsigned char* out, int length) {
    // Builds length, label and context as HKDF input. For "key" with 16 bytes of output it holds
    // 00 10, 09, "tls13 key", 00 and the block counter 01, 14 bytes in all.
    unsigned char hkdfLabel[2 + 1 + 255 + 1 + 1];
    const std::size_t labelLength = std::strlen(label);
    std::size_t n = 0;
    hkdfLabel[n++] = static_cast<unsigned char>(length >> 8);
    hkdfLabel[n++] = static_cast<unsigned char>(length);
    hkdfLabel[n++] = static_cast<unsigned char>(6 + labelLength);
    std::memcpy(hkdfLabel + n, "tls13 ", 6);
    n += 6;
    std::memcpy(hkdfLabel + n, label, labelLength);
    n += labelLength;
    hkdfLabel[n++] = 0; // no context
    hkdfLabel[n++] = 1; // the first (and only) block
    unsigned char block[EVP_MAX_MD_SIZE];
    unsigned int blockLength = 0;
    const EVP_MD* md = digestOf(suite);
    const bool ok = md && HMAC(md, secret, TlsRecordLayer::secretBytes(suite), hkdfLabel, n, block,
                               &blockLength) != nullptr;
    if (ok)
        std::memcpy(out, block, size_t(length));
    // The block holds key material, so it is wiped whether or not the HMAC succeeded.
    OPENSSL_cleanse(block, sizeof block);
    return ok && int(blockLength) >= length;
}

// XORs the sequence number, big-endian, into the last 8 of the IV's 12 bytes; the first 4 stay as
// they are. Sequence 0x0102 changes nonce[11] by 0x02 and nonce[10] by 0x01. A sequence number
// must therefore never be used twice under one key.
void nonceFor(const unsigned char* iv, std::uint64_t sequence, unsigned char* nonce) {
    std::memcpy(nonce, iv, 12);
    for (int i = 0; i < 8; ++i)
        nonce[11 - i] ^= static_cast<unsigned char>(sequence >> (8 * i));
}

// Takes the oldest queued error and drops the rest, so that nothing left over is blamed on a later
// OpenSSL call on this thread.
QString openSslText(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString::fromLatin1(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(text));
}

} // namespace

// Maps the cipher suite number from the handshake to a Suite. On false, *suite is left untouched.
bool TlsRecordLayer::suiteOf(std::uint16_t cipherSuite, Suite* suite) {
    switch (cipherSuite) {
    case 0x1301:
        *suite = Suite::Aes128GcmSha256;
        return true;
    case 0x1302:
        *suite = Suite::Aes256GcmSha384;
        return true;
    case 0x1303:
        *suite = Suite::Chacha20Poly1305Sha256;
        return true;
    default:
        return false;
    }
}

qsizetype TlsRecordLayer::secretBytes(Suite suite) {
    return info(suite).secretBytes;
}

TlsRecordLayer::TlsRecordLayer(int fd, Suite suite, QByteArrayView clientSecret,
                               QByteArrayView serverSecret)
    : m_fd(fd)
    , m_suite(suite) {
    // setKeys() copies secretBytes() bytes without looking at the views' sizes, so the caller must
    // pass secrets of exactly that length.
    Q_ASSERT(clientSecret.size() == secretBytes(suite) &&
             serverSecret.size() == secretBytes(suite));
    // This is the server's end: it reads what the client's secret protects and writes under its
    // own. A failed derivation is kept in m_failure and surfaces at the first read or write.
    setKeys(m_read, reinterpret_cast<const unsigned char*>(clientSecret.data()));
    setKeys(m_write, reinterpret_cast<const unsigned char*>(serverSecret.data()));
}

TlsRecordLayer::~TlsRecordLayer() {
    // OPENSSL_cleanse is used because the compiler may drop a plain memset on an object about to
    // die.
    OPENSSL_cleanse(&m_read, sizeof m_read);
    OPENSSL_cleanse(&m_write, sizeof m_write);
}

void TlsRecordLayer::setKeys(Direction& d, const unsigned char* secret) {
    const SuiteInfo& s = info(m_suite);
    // nextKeys() passes d.secret itself, and memcpy must not be given overlapping memory.
    if (secret != d.secret)
        std::memcpy(d.secret, secret, size_t(s.secretBytes));
    if (!expandLabel(m_suite, d.secret, "key", d.key, s.keyBytes) ||
        !expandLabel(m_suite, d.secret, "iv", d.iv, 12))
        fail(InternalError, openSslText("cannot derive the traffic keys"));
    // A new key starts again at sequence 0, and its new id makes cipherFor() load it instead of
    // trusting a context that still holds the old key.
    d.sequence = 0;
    d.keyId = nextKeyId++;
}

// Derives the next secret from the current one and replaces it, then has setKeys() derive key and
// IV. The peer must take the same step at the same record, or authentication fails from there on.
void TlsRecordLayer::nextKeys(Direction& d) {
    unsigned char next[48];
    if (!expandLabel(m_suite, d.secret, "traffic upd", next, info(m_suite).secretBytes)) {
        fail(InternalError, openSslText("cannot derive the next traffic secret"));
        return;
    }
    std::memcpy(d.secret, next, sizeof next);
    OPENSSL_cleanse(next, sizeof next);
    setKeys(d, d.secret);
}

// Keeps only the first failure, as later ones are usually its consequences. 0 in m_failure means
// that all is well, so the alert passed must not be 0.
void TlsRecordLayer::fail(unsigned char alert, const QString& why) {
    if (m_failure == 0) {
        m_failure = alert;
        m_error = why;
    }
}

// Decrypts one whole record in place and yields its content length and inner type. `length` counts
// the header too. The plaintext starts right after the header; on false the buffer's content must
// not be used.
bool TlsRecordLayer::open(char* record, qsizetype length, qsizetype* plaintext,
                          unsigned char* type) {
    auto* bytes = reinterpret_cast<unsigned char*>(record);
    unsigned char* body = bytes + HeaderBytes;
    // What is left is content, one type byte and padding. With 117 bytes announced, 101 remain
    // after the tag: 100 of content, if there is no padding, and the type.
    const qsizetype sealed = length - HeaderBytes - TagBytes;
    if (bytes[0] != ApplicationData) {
        fail(UnexpectedMessage,
             QStringLiteral("a record of type %1 after the handshake").arg(bytes[0]));
        return false;
    }
    if (sealed < 1) {
        fail(DecodeError, QStringLiteral("a record too short for its tag"));
        return false;
    }
    // Going on would wrap to 0 and repeat a nonce under the same key.
    if (m_read.sequence == ~std::uint64_t(0)) {
        fail(InternalError, QStringLiteral("the peer's sequence numbers ran out"));
        return false;
    }
    unsigned char nonce[12];
    nonceFor(m_read.iv, m_read.sequence, nonce);
    EVP_CIPHER_CTX* ctx = cipherFor(m_suite, false, m_read.keyId, m_read.key, nonce);
    // The tag is handed over first, the header is authenticated as additional data, and the body
    // is decrypted over itself. Only EVP_CipherFinal_ex tells whether the tag matched, so the
    // plaintext counts for nothing before it returns 1.
    int n = 0;
    const bool ok = ctx &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, TagBytes, body + sealed) == 1 &&
                    EVP_CipherUpdate(ctx, nullptr, &n, bytes, HeaderBytes) == 1 &&
                    EVP_CipherUpdate(ctx, body, &n, body, int(sealed)) == 1 && n == sealed &&
                    EVP_CipherFinal_ex(ctx, body + sealed, &n) == 1;
    if (!ok) {
        ERR_clear_error();
        fail(BadRecordMac, QStringLiteral("a record failed its authentication"));
        return false;
    }
    // Moves on only after a record that authenticated, in step with the sender's count.
    ++m_read.sequence;
    // The content type is the last byte that is not padding.
    qsizetype end = sealed;
    while (end > 0 && body[end - 1] == 0)
        --end;
    if (end == 0) {
        fail(UnexpectedMessage, QStringLiteral("a record with no content type"));
        return false;
    }
    if (end - 1 > MaxPlaintext) {
        fail(RecordOverflow, QStringLiteral("a record longer than TLS allows"));
        return false;
    }
    *type = body[end - 1];
    *plaintext = end - 1;
    return true;
}

// Behaves like ::read() on a non-blocking socket: a positive count is application data at the
// front of the buffer, 0 the end of input, and -1 sets errno. One call may open several records.
ssize_t TlsRecordLayer::read(char* buffer, size_t size) {
    Q_ASSERT(size > size_t(MaxRecordBytes));
    if (m_failure != 0) {
        m_endReported = true;
        errno = EPROTO;
        return -1;
    }
    if (m_inputEnded) {
        m_endReported = true;
        return 0;
    }
    // The start of a record kept from the last read goes in front of what comes now.
    const qsizetype kept = m_partial.size();
    // The kept bytes stay in m_partial until the socket has delivered something, so a read that
    // fails with EAGAIN loses nothing.
    ssize_t n = 0;
    do
        n = ::read(m_fd, buffer + kept, size - size_t(kept));
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    if (n == 0) {
        // Closed without a close_notify (a record cut short with it): the end of its input.
        m_inputEnded = true;
        m_endReported = true;
        m_partial.clear();
        return 0;
    }
    if (kept > 0) {
        std::memcpy(buffer, m_partial.constData(), size_t(kept));
        m_partial.clear(); // frees it
    }
    const qsizetype total = kept + n;
    qsizetype at = 0;
    qsizetype out = 0; // application data so far, at the front of the buffer
    // Opens each complete record and packs its data to the front. `out` never passes `at`, since
    // every record is longer than its content. Two records of 100 bytes take 122 bytes each: their
    // contents, at offsets 5 and 127, move to 0 and 100.
    while (m_failure == 0 && !m_inputEnded && total - at >= HeaderBytes) {
        auto* header = reinterpret_cast<const unsigned char*>(buffer + at);
        const qsizetype length = qsizetype(header[3]) << 8 | header[4];
        // Checked before waiting for the rest, so a partial record kept for later never belongs to
        // one that is too long.
        if (length > MaxCiphertext) {
            fail(RecordOverflow, QStringLiteral("a record announced %1 bytes").arg(length));
            break;
        }
        if (total - at < HeaderBytes + length)
            break;
        qsizetype plaintext = 0;
        unsigned char type = 0;
        if (!open(buffer + at, HeaderBytes + length, &plaintext, &type))
            break;
        const char* content = buffer + at + HeaderBytes;
        at += HeaderBytes + length;
        switch (type) {
        case ApplicationData:
            // Source and target can overlap, which memcpy does not allow.
            std::memmove(buffer + out, content, size_t(plaintext));
            out += plaintext;
            break;
        case Alert:
            // The level byte is ignored: any alert other than a two-byte close_notify ends the
            // session as a failure.
            if (plaintext == 2 && static_cast<unsigned char>(content[1]) == CloseNotify)
                m_inputEnded = true;
            else
                fail(NoAlert,
                     QStringLiteral("the peer sent alert %1")
                         .arg(plaintext == 2 ? static_cast<unsigned char>(content[1]) : -1));
            break;
        case Handshake: {
            // A KeyUpdate, whole, at the end of its record (the next record has the new key).
            const auto* m = reinterpret_cast<const unsigned char*>(content);
            // Exactly five bytes: type 24, the three-byte length 0 0 1, and the request flag, 0 or
            // 1.
            if (plaintext != 5 || m[0] != KeyUpdateMessage || m[1] != 0 || m[2] != 0 || m[3] != 1 ||
                m[4] > 1) {
                fail(UnexpectedMessage, QStringLiteral("a handshake message after the handshake"));
                break;
            }
            // Must happen before the loop opens the next record, which is already sealed under the
            // new key.
            nextKeys(m_read);
            // One answer for every request that comes before the socket took it: a peer
            // that asks again and again and reads nothing cannot make the output grow.
            if (m[4] == 1 && !m_answerWaiting) {
                // Behind what waits to be sent, so the peer reads it in order.
                if (m_pendingPos > 0) {
                    m_pending.remove(0, m_pendingPos);
                    m_pendingPos = 0;
                }
                sealKeyUpdate(m_pending, false);
                m_answerWaiting = true;
            }
            break;
        }
        default:
            fail(UnexpectedMessage, QStringLiteral("a record of content type %1").arg(type));
            break;
        }
    }
    // Nothing is kept once the session has failed or ended, as no later call would open it.
    if (m_failure == 0 && !m_inputEnded && at < total)
        m_partial = QByteArray(buffer + at, total - at);
    if (out > 0)
        return out; // a failure or the end is reported by the next read (endPending())
    if (m_failure != 0) {
        m_endReported = true;
        errno = EPROTO;
        return -1;
    }
    if (m_inputEnded) {
        m_endReported = true;
        return 0;
    }
    // Bytes came but gave no application data, for example half a record or a KeyUpdate. To the
    // caller this looks like an empty socket, not like the end.
    errno = EAGAIN;
    return -1;
}

// Cuts the plaintext into records and appends them to `out`. Empty plaintext makes no record, and
// after a failure the loop stops, so callers must check m_failure before using `out`.
void TlsRecordLayer::seal(QByteArray& out, unsigned char type, QByteArrayView plaintext) {
    for (qsizetype at = 0; at < plaintext.size() && m_failure == 0;) {
        // The key is replaced once it has sealed RecordsPerKey records; nextKeys() then sets the
        // sequence back to 0.
        if (type == ApplicationData && m_write.sequence >= RecordsPerKey)
            sealKeyUpdate(out, false);
        const qsizetype piece = qMin(plaintext.size() - at, MaxPlaintext);
        sealRecord(out, type, plaintext.sliced(at, piece));
        at += piece;
    }
}

void TlsRecordLayer::sealRecord(QByteArray& out, unsigned char type, QByteArrayView plaintext) {
    const qsizetype piece = plaintext.size();
    // One byte for the inner type and 16 for the tag: 100 bytes of plaintext announce 117, so the
    // header ends in 00 75.
    const qsizetype length = piece + 1 + TagBytes;
    const qsizetype start = out.size();
    out.resize(start + HeaderBytes + length);
    auto* record = reinterpret_cast<unsigned char*>(out.data() + start);
    // The outer type is always application data; the real type travels encrypted behind the
    // content.
    record[0] = ApplicationData;
    record[1] = 0x03;
    record[2] = 0x03;
    record[3] = static_cast<unsigned char>(length >> 8);
    record[4] = static_cast<unsigned char>(length);
    unsigned char* body = record + HeaderBytes;
    std::memcpy(body, plaintext.data(), size_t(piece));
    body[piece] = type;
    unsigned char nonce[12];
    nonceFor(m_write.iv, m_write.sequence, nonce);
    EVP_CIPHER_CTX* ctx = cipherFor(m_suite, true, m_write.keyId, m_write.key, nonce);
    int n = 0;
    // The header is authenticated but not encrypted, so it must be complete before this point. The
    // tag can be fetched only after EVP_CipherFinal_ex.
    const bool ok =
        ctx && EVP_CipherUpdate(ctx, nullptr, &n, record, HeaderBytes) == 1 &&
        EVP_CipherUpdate(ctx, body, &n, body, int(piece + 1)) == 1 &&
        EVP_CipherFinal_ex(ctx, body + piece + 1, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, TagBytes, body + piece + 1) == 1;
    if (!ok) {
        // Takes the unfinished record off again, leaving the records sealed before it intact.
        out.resize(start);
        fail(InternalError, openSslText("cannot seal a record"));
        return;
    }
    ++m_write.sequence;
}

void TlsRecordLayer::sealKeyUpdate(QByteArray& out, bool requestAnswer) {
    // Sealed under the key it replaces; the next record has the new one.
    const char message[] = {char(KeyUpdateMessage), 0, 0, 1, char(requestAnswer ? 1 : 0)};
    sealRecord(out, Handshake, QByteArrayView(message, sizeof message));
    // If the message could not be sealed, the peer will not learn of a new key, so the old one
    // stays.
    if (m_failure == 0)
        nextKeys(m_write);
}

// Returns 0 when everything is out, the number of bytes left when the socket is full (*wouldBlock
// is then true), or -1 with *error set.
qsizetype TlsRecordLayer::sendPending(int* error, bool* wouldBlock) {
    *wouldBlock = false;
    while (pendingBytes() > 0) {
        const ssize_t n = ::send(m_fd, m_pending.constData() + m_pendingPos, size_t(pendingBytes()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_pendingPos += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *wouldBlock = true;
            return pendingBytes();
        }
        *error = n < 0 ? errno : EPIPE;
        return -1;
    }
    m_pending.clear(); // frees it
    m_pendingPos = 0;
    // The queued KeyUpdate answer has left with the rest, so the peer's next request earns a new
    // one.
    m_answerWaiting = false;
    return 0;
}

// *taken counts plaintext that was sealed, not what reached the socket. After WouldBlock the
// caller must go on behind *taken: those bytes already have their sequence numbers and wait in
// m_pending, and passing them again would send them twice.
TlsRecordLayer::WriteResult TlsRecordLayer::write(QByteArrayView plaintext, qsizetype* taken,
                                                  int* error) {
    *taken = 0;
    if (m_failure != 0) {
        *error = EPROTO;
        return WriteResult::Failed;
    }
    bool wouldBlock = false;
    // Older records go first, since the peer must receive them in sequence order. If they do not
    // all fit, nothing new is taken.
    if (sendPending(error, &wouldBlock) < 0)
        return WriteResult::Failed;
    if (wouldBlock)
        return WriteResult::WouldBlock;
    // Sealed into one buffer of the thread and sent from there; only what the socket does not
    // take is kept by the session.
    thread_local QByteArray scratch;
    // Sealing in chunks limits how much can be left over when the socket fills up: 150000 bytes go
    // as 65536, 65536 and 18928.
    while (*taken < plaintext.size()) {
        const QByteArrayView piece =
            plaintext.sliced(*taken, qMin(plaintext.size() - *taken, SealChunk));
        // Keeps the allocation for the next chunk, whichever session on this thread writes it.
        scratch.resize(0);
        seal(scratch, ApplicationData, piece);
        if (m_failure != 0) {
            *error = EPROTO;
            return WriteResult::Failed;
        }
        *taken += piece.size();
        qsizetype sent = 0;
        while (sent < scratch.size()) {
            const ssize_t n = ::send(m_fd, scratch.constData() + sent,
                                     size_t(scratch.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The session needs its own copy, as the next write on this thread overwrites the
                // scratch buffer. m_pending is empty here because sendPending() drained it above.
                m_pending = scratch.sliced(sent);
                m_pendingPos = 0;
                return WriteResult::WouldBlock;
            }
            *error = n < 0 ? errno : EPIPE;
            return WriteResult::Failed;
        }
    }
    return WriteResult::AllSent;
}

void TlsRecordLayer::sendClosingAlert() {
    // In the middle of a record, or after the peer's own fatal alert: the peer sees the
    // connection end instead.
    if (pendingBytes() > 0 || m_fd < 0 || m_failure == NoAlert)
        return;
    // Without a failure m_failure is 0, which is also the code of close_notify, so one expression
    // serves both the orderly end and the fatal alert.
    const char body[2] = {char(m_failure == 0 ? Warning : Fatal), char(m_failure)};
    QByteArray record;
    // Calls sealRecord() directly because seal() produces nothing once a failure is recorded.
    sealRecord(record, Alert, QByteArrayView(body, 2));
    // Tried once and the result ignored: the connection is ending, and an alert the socket does
    // not take is not queued.
    if (!record.isEmpty())
        ::send(m_fd, record.constData(), size_t(record.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
}
