#pragma once

// The records of an established TLS 1.3 session, once OpenSSL's handshake has handed over the
// session's application traffic secrets: application data sealed and opened with the session's
// AEAD (AES-128-GCM, AES-256-GCM or ChaCha20-Poly1305), the peer's KeyUpdate taken and answered,
// close_notify and fatal alerts. An idle session then holds its keys and nothing else: the
// OpenSSL session object (some 14 KB of state kept for the handshake) is freed, and the cipher
// contexts are shared by every session of the thread and loaded with a session's key only
// while one of its records is sealed or opened.
//
// Limits: a handshake message after the handshake must be a whole KeyUpdate in a record of its
// own (no peer fragments one); anything else ends the session with an unexpected_message alert.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <sys/types.h>

class TlsRecordLayer {
public:
    enum class Suite : std::uint8_t { Aes128GcmSha256, Aes256GcmSha384, Chacha20Poly1305Sha256 };

    static constexpr qsizetype HeaderBytes = 5;
    static constexpr qsizetype MaxPlaintext = 16384;
    // The most a peer's record may hold after its header (the plaintext, its type, padding
    // and the tag).
    static constexpr qsizetype MaxCiphertext = MaxPlaintext + 256;
    static constexpr qsizetype MaxRecordBytes = HeaderBytes + MaxCiphertext;
    // A write key seals at most this many records; then a KeyUpdate gives a new one (well
    // inside the AEAD limits of RFC 8446, section 5.5).
    static constexpr std::uint64_t RecordsPerKey = std::uint64_t(1) << 23;

    // The TLS 1.3 suite of this IANA number; false for any other.
    static bool suiteOf(std::uint16_t cipherSuite, Suite* suite);
    static qsizetype secretBytes(Suite suite);

    // A layer for `fd` from the traffic secrets of both directions (each secretBytes(suite)
    // long); both sequence numbers start at 0.
    TlsRecordLayer(int fd, Suite suite, QByteArrayView clientSecret, QByteArrayView serverSecret);
    ~TlsRecordLayer();
    TlsRecordLayer(const TlsRecordLayer&) = delete;
    TlsRecordLayer& operator=(const TlsRecordLayer&) = delete;

    // Reads what the socket holds and opens every whole record of it; the application data
    // is put at the front of `buffer` (which must hold more than MaxRecordBytes). Returns its
    // size; 0 when the input has ended (close_notify, or the peer closed); -1 with errno set
    // (EAGAIN: no application data yet; EPROTO: the session failed, see error()).
    ssize_t read(char* buffer, size_t size);

    // The end of the input or a failure came with application data before it, and the next
    // read reports it (the socket may have nothing more to wake the reader with).
    bool endPending() const { return (m_inputEnded || m_failure != 0) && !m_endReported; }

    enum class WriteResult { AllSent, WouldBlock, Failed };
    // Sends what was sealed before, then seals `plaintext` and sends it, as far as the socket
    // takes it; whatever it does not take is kept sealed (pendingBytes()) and goes first on
    // the next call. *taken: the bytes of `plaintext` sealed. Failed sets *error to the errno.
    WriteResult write(QByteArrayView plaintext, qsizetype* taken, int* error);
    // Sealed bytes the socket has not taken yet (a KeyUpdate answer among them).
    qsizetype pendingBytes() const { return m_pending.size() - m_pendingPos; }

    // A close_notify (or the alert of the failure) if the socket takes it at once, and only at
    // a record boundary.
    void sendClosingAlert();

    bool failed() const { return m_failure != 0; }
    QString error() const { return m_error; }

private:
    struct Direction {
        unsigned char secret[48];
        unsigned char key[32];
        unsigned char iv[12];
        std::uint64_t sequence = 0;
        std::uint64_t keyId = 0; // which key a shared cipher context holds
    };

    void setKeys(Direction& d, const unsigned char* secret);
    void nextKeys(Direction& d);
    bool open(char* record, qsizetype length, qsizetype* plaintext, unsigned char* type);
    // Seals `plaintext` into records of `type` appended to `out`.
    void seal(QByteArray& out, unsigned char type, QByteArrayView plaintext);
    void sealRecord(QByteArray& out, unsigned char type, QByteArrayView plaintext);
    void sealKeyUpdate(QByteArray& out, bool requestAnswer);
    qsizetype sendPending(int* error, bool* wouldBlock);
    void fail(unsigned char alert, const QString& why);

    int m_fd;
    Suite m_suite;
    Direction m_read;
    Direction m_write;
    QByteArray m_partial; // the start of a record whose end has not come yet
    QByteArray m_pending; // sealed records, from m_pendingPos on not taken by the socket
    qsizetype m_pendingPos = 0;
    bool m_inputEnded = false;
    bool m_endReported = false;
    bool m_answerWaiting = false; // a KeyUpdate answer is sealed and not taken by the socket
    unsigned char m_failure = 0;  // the alert a failure sends; 0: none
    QString m_error;
};
