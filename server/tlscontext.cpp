#include "tlscontext.h"

#include "serverlog.h"
#include "tlsrecordlayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A self-signed certificate lasts long; the client pins it by its fingerprint anyway.
constexpr long CertificateDays = 3650;

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void freeBio(BIO* bio) {
    BIO_free_all(bio);
}

// The bytes of a PEM object written into memory.
template <class WriteFn>
QByteArray pemBytes(WriteFn write) {
    std::unique_ptr<BIO, decltype(&freeBio)> bio(BIO_new(BIO_s_mem()), &freeBio);
    if (!bio || !write(bio.get()))
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

// Writes `bytes` to `path` through a temporary file in the same folder, created with `mode`
// (never wider, whatever the umask), synced, then renamed over the target.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode,
                         QString* error) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".tmp";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(QFile::decodeName(temporary), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        *error = QStringLiteral("cannot write %1: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(ok ? errno : savedErrno)));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* offered, unsigned int offeredLength, void*) {
    static const unsigned char ours[] = "\x07kelvo/1";
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, ours, sizeof ours - 1, offered, offeredLength) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK; // no common protocol: the plain protocol, inside TLS
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// The application traffic secrets of a handshake under way, taken from OpenSSL's key log (the
// only way OpenSSL 3.0 hands them out) for the record layer. They live in the session's extra
// data, are wiped when it goes, and are never written anywhere.
struct TrafficSecrets {
    unsigned char client[48];
    unsigned char server[48];
    int clientBytes = 0;
    int serverBytes = 0;
};

void freeSecrets(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    if (data) {
        OPENSSL_cleanse(data, sizeof(TrafficSecrets));
        delete static_cast<TrafficSecrets*>(data);
    }
}

int secretsIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeSecrets);
    return index;
}

// Reads "LABEL <client random in hex> <secret in hex>" into `out`; the length, or 0.
int parseSecret(const char* line, std::size_t labelLength, unsigned char* out) {
    const char* random = line + labelLength;
    const char* hex = std::strchr(random, ' ');
    if (!hex)
        return 0;
    ++hex;
    const std::size_t digits = std::strlen(hex);
    if (digits % 2 != 0 || digits / 2 > 48)
        return 0;
    for (std::size_t i = 0; i < digits / 2; ++i) {
        const int high = OPENSSL_hexchar2int(static_cast<unsigned char>(hex[2 * i]));
        const int low = OPENSSL_hexchar2int(static_cast<unsigned char>(hex[2 * i + 1]));
        if (high < 0 || low < 0)
            return 0;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return int(digits / 2);
}

void takeSecret(const SSL* ssl, const char* line) {
    auto* secrets = static_cast<TrafficSecrets*>(SSL_get_ex_data(ssl, secretsIndex()));
    if (!secrets)
        return;
    static const char client[] = "CLIENT_TRAFFIC_SECRET_0 ";
    static const char server[] = "SERVER_TRAFFIC_SECRET_0 ";
    if (std::strncmp(line, client, sizeof client - 1) == 0)
        secrets->clientBytes = parseSecret(line, sizeof client - 1, secrets->client);
    else if (std::strncmp(line, server, sizeof server - 1) == 0)
        secrets->serverBytes = parseSecret(line, sizeof server - 1, secrets->server);
}

QString hexFingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!X509_digest(cert, EVP_sha256(), digest, &length))
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(':').toUpper());
}

} // namespace

QString TlsErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown TLS error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_ctx);
}

QString TlsContext::generatedCertFile(const QString& databaseFile) {
    const QFileInfo info(databaseFile);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
           QStringLiteral("-cert.pem");
}

QString TlsContext::generatedKeyFile(const QString& databaseFile) {
    const QFileInfo info(databaseFile);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
           QStringLiteral("-key.pem");
}

bool TlsContext::makeCertificate(const QString& certFile, const QString& keyFile, QString* error) {
    PKeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) {
        *error = TlsErrorText();
        return false;
    }
    unsigned char serial[16];
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> number(BN_new());
    bool ok = number && RAND_bytes(serial, sizeof serial) == 1;
    serial[0] &= 0x7F; // a positive serial number
    ok = ok && BN_bin2bn(serial, sizeof serial, number.get()) &&
         BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()));
    ok = ok && X509_set_version(cert.get(), 2) &&
         X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) &&
         X509_gmtime_adj(X509_getm_notAfter(cert.get()), CertificateDays * 24 * 3600) &&
         X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    ok = ok &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("kelvo-server"), -1, -1,
                                    0) &&
         X509_set_issuer_name(cert.get(), name);
    ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        *error = TlsErrorText();
        return false;
    }
    const QByteArray keyPem = pemBytes([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certPem =
        pemBytes([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    if (keyPem.isEmpty() || certPem.isEmpty()) {
        *error = TlsErrorText();
        return false;
    }
    // The folder of the server's own files may not exist yet (a store in PostgreSQL makes
    // no database file there); it is its owner's alone, like the key.
    const QString folder = QFileInfo(keyFile).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    }
    // The key first: a certificate never stands without its key.
    if (!writeFileAtomically(keyFile, keyPem, 0600, error) ||
        !writeFileAtomically(certFile, certPem, 0644, error))
        return false;
    ServerLog::line(QStringLiteral("made a self-signed TLS certificate %1 and its key %2")
                        .arg(certFile, keyFile));
    return true;
}

bool TlsContext::setUp(const QString& certFile, const QString& keyFile, const QString& databaseFile,
                       QString* error) {
    QString cert = certFile;
    QString key = keyFile;
    if (cert.isEmpty() && key.isEmpty()) {
        cert = generatedCertFile(databaseFile);
        key = generatedKeyFile(databaseFile);
        const bool haveCert = QFileInfo::exists(cert);
        const bool haveKey = QFileInfo::exists(key);
        if (haveCert != haveKey) {
            *error = QStringLiteral("%1 exists without %2; move it away to have a new "
                                    "certificate made")
                         .arg(haveCert ? cert : key, haveCert ? key : cert);
            return false;
        }
        if (!haveCert && !makeCertificate(cert, key, error))
            return false;
        // The key made here must stay its owner's alone.
        struct stat st {};
        const QByteArray keyPath = QFile::encodeName(key);
        if (::stat(keyPath.constData(), &st) == 0 && (st.st_mode & 077) != 0) {
            ::chmod(keyPath.constData(), 0600);
            ServerLog::line(
                QStringLiteral("%1 was readable by others; made it readable by its owner only")
                    .arg(key));
        }
    } else if (cert.isEmpty() || key.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return false;
    }

    m_ctx = SSL_CTX_new(TLS_server_method());
    if (!m_ctx) {
        *error = TlsErrorText();
        return false;
    }
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                   SSL_OP_NO_COMPRESSION);
    // An idle connection keeps no read or write buffer; output may be retried from a buffer
    // that moved, and a write may go out in part.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No read-ahead during the handshake: OpenSSL then reads exactly the handshake's records,
    // and the records after it stay in the socket for the record layer (TLS 1.3). A session
    // that stays with OpenSSL turns read-ahead on once its handshake is done.
    SSL_CTX_set_read_ahead(m_ctx, 0);
    // No resumption: no per-session memory on the server, and no ticket written after the
    // handshake, so the record layer's first record is the session's first.
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(m_ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(m_ctx, 0);
    SSL_CTX_set_keylog_callback(m_ctx, &takeSecret);
    SSL_CTX_set_alpn_select_cb(m_ctx, &selectProtocol, nullptr);
    // TLS 1.3: AES-128-GCM first (every client offers it): its session keeps a SHA-256 state
    // instead of a SHA-384 one, some 180 bytes less per connection.
    SSL_CTX_set_ciphersuites(m_ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                    "TLS_CHACHA20_POLY1305_SHA256");

    const QByteArray certPath = QFile::encodeName(cert);
    const QByteArray keyPath = QFile::encodeName(key);
    if (SSL_CTX_use_certificate_chain_file(m_ctx, certPath.constData()) != 1) {
        *error = QStringLiteral("cannot load the certificate %1: %2").arg(cert, TlsErrorText());
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(m_ctx, keyPath.constData(), SSL_FILETYPE_PEM) != 1) {
        *error = QStringLiteral("cannot load the key %1: %2").arg(key, TlsErrorText());
        return false;
    }
    if (SSL_CTX_check_private_key(m_ctx) != 1) {
        *error = QStringLiteral("the key %1 does not belong to the certificate %2").arg(key, cert);
        return false;
    }
    m_fingerprint = hexFingerprint(SSL_CTX_get0_certificate(m_ctx));
    ServerLog::line(
        QStringLiteral("TLS certificate %1, SHA-256 fingerprint %2").arg(cert, m_fingerprint));
    return true;
}

SSL* TlsContext::accept(int fd) const {
    SSL* ssl = SSL_new(m_ctx);
    if (!ssl)
        return nullptr;
    auto* secrets = new TrafficSecrets;
    if (SSL_set_ex_data(ssl, secretsIndex(), secrets) != 1) {
        delete secrets;
        SSL_free(ssl);
        return nullptr;
    }
    if (SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_accept_state(ssl);
    return ssl;
}

bool TlsContext::extendedProtocolSelected(const SSL* ssl) {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(ssl, &protocol, &length);
    return protocol && QByteArrayView(reinterpret_cast<const char*>(protocol), length) ==
                           QByteArrayView(ExtendedProtocol);
}

std::unique_ptr<TlsRecordLayer> TlsContext::takeOver(SSL* ssl, int fd) {
    auto* secrets = static_cast<TrafficSecrets*>(SSL_get_ex_data(ssl, secretsIndex()));
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    TlsRecordLayer::Suite suite{};
    if (!secrets || !cipher || SSL_version(ssl) != TLS1_3_VERSION ||
        !TlsRecordLayer::suiteOf(SSL_CIPHER_get_protocol_id(cipher), &suite) ||
        secrets->clientBytes != TlsRecordLayer::secretBytes(suite) ||
        secrets->serverBytes != TlsRecordLayer::secretBytes(suite) || SSL_has_pending(ssl) ||
        SSL_pending(ssl) > 0)
        return nullptr;
    return std::make_unique<TlsRecordLayer>(
        fd, suite,
        QByteArrayView(reinterpret_cast<const char*>(secrets->client), secrets->clientBytes),
        QByteArrayView(reinterpret_cast<const char*>(secrets->server), secrets->serverBytes));
}
