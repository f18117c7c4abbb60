/*
 * Provides throwaway certificates, a TLS server and a tunnelling proxy that run inside the test
 * process. Certificates are generated in memory and written as PEM files, which the server loads
 * when it is constructed. Server and proxy each listen on a port chosen by the system and handle
 * one connection at a time on a thread of their own. Their destructors wake that thread and join
 * it before releasing what it uses. A mutex guards the recorded requests, since the test reads
 * them while the thread may be adding more.
 */
#pragma once

// HTTPS-Server auf 127.0.0.1 fuer Tests: eine Zertifizierungsstelle, die der Test
// selbst anlegt, Serverzertifikate mit frei gewaehlten Namen, ein selbst signiertes
// Zertifikat; jede Verbindung geht mit der gelesenen Anfrage an die Antwortfunktion.
// Dazu ein CONNECT-Proxy, der jedes Ziel auf einen Port von 127.0.0.1 umleitet.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tls_test {

namespace fs = std::filesystem;

struct SchluesselLoescher {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ZertifikatLoescher {
  void operator()(X509* z) const { X509_free(z); }
};
using Schluessel = std::unique_ptr<EVP_PKEY, SchluesselLoescher>;
using Zertifikat = std::unique_ptr<X509, ZertifikatLoescher>;

// Turns a failed call into an exception, so a broken setup stops the test instead of showing up
// later as a puzzling connection error.
inline void pruefe(bool ok, const char* was) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + was);
}

inline Schluessel neuer_schluessel() {
  Schluessel k(EVP_EC_gen("P-256"));
  pruefe(k != nullptr, "EVP_EC_gen");
  return k;
}

// Ein Zertifikat fuer `name`; ohne Aussteller selbst signiert. `namen` sind die
// alternativen Namen ("DNS:localhost,IP:127.0.0.1"), leer fuer eine Stelle.
inline Zertifikat neues_zertifikat(const std::string& name, EVP_PKEY* schluessel, X509* aussteller,
                                   EVP_PKEY* aussteller_schluessel, const std::string& namen, long seriennummer) {
  Zertifikat z(X509_new());
  pruefe(z != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(z.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(z.get()), seriennummer);
  // Valid from an hour ago until a day from now, in seconds relative to the current time.
  X509_gmtime_adj(X509_getm_notBefore(z.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(z.get()), 86400);
  X509_set_pubkey(z.get(), schluessel);
  // Points into the certificate itself, so the entry added next changes the subject directly.
  X509_NAME* n = X509_get_subject_name(z.get());
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // Without an issuer the certificate names itself as issuer. The subject must therefore be filled
  // in before it is copied into the issuer field.
  X509* signierer = aussteller != nullptr ? aussteller : z.get();
  X509_set_issuer_name(z.get(), X509_get_subject_name(signierer));

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signierer, z.get(), nullptr, nullptr, 0);
  auto erweitere = [&](int nid, const std::string& wert) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, wert.c_str());
    pruefe(e != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(z.get(), e, -1);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(e);
  };
  // Empty names make an authority that may sign certificates; otherwise the result is a server
  // certificate that cannot issue others.
  if (namen.empty()) {
    erweitere(NID_basic_constraints, "critical,CA:TRUE");
    erweitere(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    erweitere(NID_basic_constraints, "critical,CA:FALSE");
    erweitere(NID_subject_alt_name, namen);
    erweitere(NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers all the fields above; a later change would
  // invalidate it. Issuer and issuer key belong together: pass both or neither.
  pruefe(X509_sign(z.get(), aussteller_schluessel != nullptr ? aussteller_schluessel : schluessel, EVP_sha256()) > 0,
         "X509_sign");
  return z;
}

// Writes whichever of the two is given and skips a null one. The key is stored without encryption,
// and an existing file is replaced.
inline void schreibe_pem(const fs::path& pfad, X509* z, EVP_PKEY* k) {
  std::unique_ptr<FILE, int (*)(FILE*)> datei(std::fopen(pfad.c_str(), "w"), std::fclose);
  pruefe(datei != nullptr, "fopen");
  if (z != nullptr) pruefe(PEM_write_X509(datei.get(), z) == 1, "PEM_write_X509");
  if (k != nullptr) pruefe(PEM_write_PrivateKey(datei.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write");
}

// Ein Schluesselpaar mit Zertifikat als PEM-Dateien.
struct Identitaet {
  fs::path zertifikat;
  fs::path schluessel;
};

// Die Zertifizierungsstelle des Tests und die Zertifikate, die sie (oder niemand) ausstellt.
class Zertifikate {
 public:
  explicit Zertifikate(fs::path ordner) : ordner_(std::move(ordner)) {
    ca_schluessel_ = neuer_schluessel();
    // No issuer and no names: a self-signed authority with serial number 1.
    ca_ = neues_zertifikat("Kadu Test-CA", ca_schluessel_.get(), nullptr, nullptr, "", 1);
    schreibe_pem(ca_datei(), ca_.get(), nullptr);
  }
  fs::path ca_datei() const { return ordner_ / "ca.pem"; }

  Identitaet server(const std::string& name, const std::string& namen) { return ausstellen(name, namen, true); }
  Identitaet selbst_signiert(const std::string& name, const std::string& namen) {
    return ausstellen(name, namen, false);
  }

 private:
  Identitaet ausstellen(const std::string& name, const std::string& namen, bool von_ca) {
    Schluessel k = neuer_schluessel();
    // The counter starts at 1, which the authority holds, so the first issued certificate gets 2
    // and is stored as "2.pem" and "2.key". Self-signed ones draw from the same counter, which
    // keeps the file names distinct.
    Zertifikat z = neues_zertifikat(name, k.get(), von_ca ? ca_.get() : nullptr, von_ca ? ca_schluessel_.get() : nullptr,
                                    namen, ++seriennummer_);
    const std::string stamm = std::to_string(seriennummer_);
    Identitaet id{ordner_ / (stamm + ".pem"), ordner_ / (stamm + ".key")};
    schreibe_pem(id.zertifikat, z.get(), nullptr);
    schreibe_pem(id.schluessel, nullptr, k.get());
    return id;
  }

  fs::path ordner_;
  Schluessel ca_schluessel_;
  Zertifikat ca_;
  long seriennummer_ = 1;
};

// Returns a socket that is already listening and that the caller must close; the chosen port comes
// back through the reference. Clients can connect before anyone calls accept, because the backlog
// holds up to 16 of them.
inline int lausche_lokal(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroing leaves the port at 0, which asks the system for a free one; getsockname then reads
  // which one it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    throw std::runtime_error("Testserver lauscht nicht");
  }
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  port = ntohs(a.sin_port);
  return fd;
}

// Eine angenommene TLS-Verbindung, wie die Antwortfunktion sie sieht.
class Verbindung {
 public:
  Verbindung(SSL* ssl, const std::function<void()>& warte) : ssl_(ssl), warte_(warte) {}
  void sende(const std::string& bytes) {
    std::size_t gesendet = 0;
    while (gesendet < bytes.size()) {
      const int n = SSL_write(ssl_, bytes.data() + gesendet, static_cast<int>(bytes.size() - gesendet));
      // The client has gone, for example because it reached its size limit. The rest is dropped
      // without an error.
      if (n <= 0) return;
      gesendet += static_cast<std::size_t>(n);
    }
  }
  // Schweigt, bis der Server abgebaut wird.
  void schweige() { warte_(); }

 private:
  SSL* ssl_;
  // Only a reference: the function must outlive this object, as the local one in schleife does.
  const std::function<void()>& warte_;
};

class TlsServer {
 public:
  using Antwort = std::function<void(Verbindung&, const std::string& anfrage)>;

  TlsServer(const Identitaet& identitaet, Antwort antwort) : antwort_(std::move(antwort)) {
    // SSL_write auf eine geschlossene Verbindung darf den Testprozess nicht beenden.
    std::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    pruefe(ctx_ != nullptr, "SSL_CTX_new");
    pruefe(SSL_CTX_use_certificate_file(ctx_, identitaet.zertifikat.c_str(), SSL_FILETYPE_PEM) == 1, "Zertifikat");
    pruefe(SSL_CTX_use_PrivateKey_file(ctx_, identitaet.schluessel.c_str(), SSL_FILETYPE_PEM) == 1, "Schluessel");
    fd_ = lausche_lokal(port_);
    // Started last, because the loop uses the context and the socket at once. The port is known by
    // then, so basis() is valid as soon as the constructor returns.
    faden_ = std::thread([this] { schleife(); });
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  // The order matters: the flag and the notification release a silent answer, shutdown makes a
  // blocked accept fail, and join waits for the loop to end. Only then may socket and context go,
  // since the thread uses both until its end.
  ~TlsServer() {
    {
      std::lock_guard s(sperre_);
      ende_ = true;
    }
    signal_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    faden_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  std::uint16_t port() const { return port_; }
  std::string basis() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> anfragen() const {
    std::lock_guard s(sperre_);
    return anfragen_;
  }

 private:
  void schleife() {
    const std::function<void()> warte = [this] {
      std::unique_lock s(sperre_);
      // The predicate also covers a flag set before the wait began, so the wake-up cannot be
      // missed.
      signal_.wait(s, [this] { return ende_; });
    };
    while (true) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A client that rejects the certificate makes the handshake fail; nothing is recorded and
      // the loop waits for the next connection.
      if (SSL_accept(ssl) == 1) {
        std::string anfrage;
        char puffer[1024];
        // Reads up to the blank line that ends the header. A request body is not awaited, which is
        // enough for GET.
        while (anfrage.find("\r\n\r\n") == std::string::npos && anfrage.size() < 65536) {
          const int n = SSL_read(ssl, puffer, sizeof puffer);
          if (n <= 0) break;
          anfrage.append(puffer, static_cast<std::size_t>(n));
        }
        {
          // Recorded before the answer goes out, so a test that holds the answer also finds the
          // request. The lock ends before antwort_ runs, because a silent answer takes the same
          // mutex.
          std::lock_guard s(sperre_);
          anfragen_.push_back(anfrage);
        }
        Verbindung v(ssl, warte);
        antwort_(v, anfrage);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(c);
    }
  }

  Antwort antwort_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex sperre_;
  std::condition_variable signal_;
  bool ende_ = false;
  std::vector<std::string> anfragen_;
  std::thread faden_;
};

// Ein HTTP-Proxy, der nur CONNECT kennt: jedes Ziel geht an 127.0.0.1:<ziel_port>.
// Eine Verbindung nach der anderen; merkt sich die Zielangaben.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t ziel_port) : ziel_port_(ziel_port) {
    fd_ = lausche_lokal(port_);
    faden_ = std::thread([this] { schleife(); });
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;
  // Shutdown ends the wait for new connections but not a running tunnel; join returns once one
  // side of that tunnel has closed.
  ~ConnectProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    faden_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> ziele() const {
    std::lock_guard s(sperre_);
    return ziele_;
  }

 private:
  void schleife() {
    while (true) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      tunnel(c);
      ::close(c);
    }
  }

  void tunnel(int c) {
    std::string kopf;
    char zeichen;
    // Reads single bytes so that nothing after the blank line is swallowed; what follows already
    // belongs to the tunnelled TLS stream.
    while (kopf.find("\r\n\r\n") == std::string::npos && kopf.size() < 8192 && ::recv(c, &zeichen, 1, 0) == 1) {
      kopf.push_back(zeichen);
    }
    {
      std::lock_guard s(sperre_);
      // Keeps the first line only, and does so for other methods as well, which are then closed
      // without an answer.
      ziele_.push_back(kopf.substr(0, kopf.find("\r\n")));
    }
    if (!kopf.starts_with("CONNECT ")) return;
    const int z = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The host named in the request is never resolved, so a test can use names that exist nowhere
    // else.
    a.sin_port = htons(ziel_port_);
    if (::connect(z, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(z);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(c, ok.data(), ok.size(), MSG_NOSIGNAL);
    // Index 0 is the client and 1 the server, so 1 - i is the opposite side.
    pollfd seiten[2] = {{c, POLLIN, 0}, {z, POLLIN, 0}};
    char puffer[16384];
    bool offen = true;
    while (offen && ::poll(seiten, 2, -1) > 0) {
      for (int i = 0; i < 2 && offen; ++i) {
        // Hang-ups and errors are reported here too; the recv below then returns 0 or less and
        // ends the tunnel.
        if (seiten[i].revents == 0) continue;
        const ssize_t n = ::recv(seiten[i].fd, puffer, sizeof puffer, 0);
        // Bytes pass through unchanged. The end of either side, or an incomplete send, closes both
        // directions.
        if (n <= 0 || ::send(seiten[1 - i].fd, puffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) offen = false;
      }
    }
    ::close(z);
  }

  std::uint16_t ziel_port_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex sperre_;
  std::vector<std::string> ziele_;
  std::thread faden_;
};

// Eine vollstaendige HTTP-Antwort mit Connection: close.
inline std::string http_antwort(const std::string& statuszeile, const std::string& koerper,
                                const std::string& kopf = "") {
  // Each line in kopf must bring its own "\r\n", because the blank line that ends the header
  // follows directly. The length counts bytes: "nicht da" gives 8.
  return "HTTP/1.1 " + statuszeile + "\r\nContent-Length: " + std::to_string(koerper.size()) +
         "\r\nConnection: close\r\n" + kopf + "\r\n" + koerper;
}

}  // namespace tls_test
