// Vergleicht die Anfragerate fuer "/static/css/base.css" zwischen dem eingebauten
// Server (mit dem echten Zustand, allen Seitenrouten und den zehn Schichten, wie
// das Programm ihn startet) und nginx mit derselben Datei und so vielen Arbeitern
// wie der Server Verbindungs-Threads hat; beide auf der Loopback-Schnittstelle,
// gemessen mit wrk: 64 Verbindungen, je 10 Sekunden (im Kurzlauf 1 s, 4 Verbindungen).
//
// Aufruf: bench_http_statisch [--kurz] [sekunden] [verbindungen] [verbindungs-threads] [blockierende threads]

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_hilfen.hpp"
#include "kadu-daten/grundlagen/datenablage.hpp"
#include "kadu-daten/ordner/schluessel.hpp"
#include "kadu-server/seiten/mod.hpp"
#include "kadu-server/server.hpp"
#include "kadu-server/statisch.hpp"
#include "kadu-server/zustand.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

namespace {

namespace fs = std::filesystem;

// Looks through a fixed list in order and returns the first executable match as a full path. The
// full path matters because execl, which starts nginx, does not search PATH.
std::optional<std::string> programm_finden(const std::string& name) {
  for (std::string ordner : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    fs::path pfad = fs::path(ordner) / name;
    if (::access(pfad.c_str(), X_OK) == 0) return pfad.string();
  }
  return std::nullopt;
}

// Port 0 lets the system choose. nginx needs the number in its configuration before it starts,
// while the built-in server can bind to 0 itself and report the result.
std::uint16_t freier_port() {
  auto lauscher = http_adapter::Lauscher::binden(0);
  if (!lauscher) throw std::runtime_error("kein freier Port: " + lauscher.error().message());
  return lauscher->port();  // wird beim Verlassen wieder frei
}

// Ein temporaerer Ordner, der mit dem Objekt verschwindet.
class TempOrdner {
 public:
  TempOrdner() {
    std::string vorlage = (fs::temp_directory_path() / "kadu-bench-http-XXXXXX").string();
    if (::mkdtemp(vorlage.data()) == nullptr) throw std::runtime_error("kein temporaerer Ordner");
    pfad_ = vorlage;
  }
  // The destructor deletes the folder, so a copy would delete it while the other object still uses
  // it.
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;
  ~TempOrdner() {
    // Errors while deleting go into the code and are dropped, because an exception from a
    // destructor would end the program.
    std::error_code ignoriert;
    fs::remove_all(pfad_, ignoriert);
  }
  const fs::path& pfad() const { return pfad_; }

 private:
  fs::path pfad_;
};

// Fuehrt wrk aus und gibt die Zeile "Requests/sec" als Zahl zurueck.
double wrk_messen(const std::string& wrk, const std::string& url, int sekunden, int verbindungen) {
  // wrk refuses to run with fewer connections than threads, so one connection means one thread;
  // otherwise two are used.
  const int threads = std::min(verbindungen, 2);
  std::string befehl = wrk + " -t" + std::to_string(threads) + " -c" + std::to_string(verbindungen) + " -d" +
                       std::to_string(sekunden) + "s " + url;
  std::printf("$ %s\n", befehl.c_str());
  // Shows the command before the wait of several seconds, not after it.
  std::fflush(stdout);
  FILE* rohr = ::popen(befehl.c_str(), "r");
  if (rohr == nullptr) throw std::runtime_error("wrk laesst sich nicht starten");
  std::string ausgabe;
  char stueck[4096];
  while (std::size_t n = std::fread(stueck, 1, sizeof stueck, rohr)) ausgabe.append(stueck, n);
  // The output has been read to its end before this call, so wrk cannot hang on a full pipe.
  // pclose waits for the process and returns its exit status.
  if (::pclose(rohr) != 0) throw std::runtime_error("wrk ist fehlgeschlagen:\n" + ausgabe);
  std::fputs(ausgabe.c_str(), stdout);
  // Fehlerhafte Antworten zaehlen nicht als Anfragen.
  if (ausgabe.find("Non-2xx") != std::string::npos || ausgabe.find("Socket errors") != std::string::npos) {
    throw std::runtime_error("wrk meldet Fehler");
  }
  auto pos = ausgabe.find("Requests/sec:");
  if (pos == std::string::npos) throw std::runtime_error("keine Rate in der Ausgabe von wrk");
  // 13 is the length of "Requests/sec:". strtod skips the blanks after it, so "Requests/sec:
  // 51234.56" gives 51234.56.
  return std::strtod(ausgabe.c_str() + pos + 13, nullptr);
}

// Owns one nginx process for as long as the object lives. The constructor writes the web root and
// the configuration, then forks; it does not wait until nginx listens, which is the task of
// bereit. The destructor ends the process.
class Nginx {
 public:
  Nginx(const std::string& programm, const fs::path& ordner, std::uint16_t port, std::string_view css, unsigned arbeiter) {
    fs::create_directories(ordner / "wurzel/static/css");
    fs::create_directories(ordner / "temp");
    // Die Arbeiter von nginx laufen als anderer Benutzer und muessen lesen duerfen.
    for (const auto& p : {ordner, ordner / "wurzel", ordner / "wurzel/static", ordner / "wurzel/static/css"}) {
      ::chmod(p.c_str(), 0755);
    }
    // The temporary stream closes at the end of the statement, so the file is complete before
    // nginx is started. The same holds for the configuration below.
    std::ofstream(ordner / "wurzel/static/css/base.css", std::ios::binary) << css;
    ::chmod((ordner / "wurzel/static/css/base.css").c_str(), 0644);
    const std::string o = ordner.string();
    // "daemon off" keeps nginx in the forked process, so pid_ stays the one to signal. All paths
    // point into the given folder, so the run needs no rights on the system directories and leaves
    // nothing behind there.
    std::ofstream(ordner / "nginx.conf")
        << "worker_processes " << arbeiter << ";\n"
        << "daemon off;\npid " << o << "/nginx.pid;\nerror_log " << o << "/error.log;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n  sendfile on;\n"
        << "  types { text/css css; }\n"
        << "  client_body_temp_path " << o << "/temp/body;\n  proxy_temp_path " << o << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << o << "/temp/fastcgi;\n  uwsgi_temp_path " << o << "/temp/uwsgi;\n"
        << "  scgi_temp_path " << o << "/temp/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << o << "/wurzel;\n  }\n}\n";
    pid_ = ::fork();
    // If execl fails, the child leaves through _exit. A normal exit would flush the output buffers
    // copied from the parent a second time.
    if (pid_ == 0) {
      std::string conf = o + "/nginx.conf";
      ::execl(programm.c_str(), programm.c_str(), "-e", (o + "/error.log").c_str(), "-p", o.c_str(), "-c",
              conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork fuer nginx fehlgeschlagen");
  }
  // Two objects with the same pid_ would both signal it and wait for it.
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  ~Nginx() {
    // The check keeps kill away from -1, which would address every process the user may signal.
    // Waiting afterwards makes sure nginx has ended before its folder is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);  // nur der eigene Kindprozess
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Wartet, bis der Port eine Antwort auf die CSS-Datei gibt.
bool bereit(std::uint16_t port) {
  // Refused connections are retried up to 50 times, which bridges the start of nginx. With -f an
  // HTTP error also counts as a failure, so a wrong root is noticed before wrk runs.
  std::string befehl = "curl -sf -o /dev/null --retry 50 --retry-delay 0 --retry-connrefused --max-time 10 "
                       "http://127.0.0.1:" + std::to_string(port) + "/static/css/base.css";
  return std::system(befehl.c_str()) == 0;
}

// Der Zustand wie beim Programmstart, ueber einem leeren Datenordner.
std::shared_ptr<kadu_server::Zustand> zustand_bauen(const fs::path& datenordner) {
  // The order is fixed: the key must exist before the data store can be created, and the store is
  // then moved into the state. One clock serves both steps.
  const auto uhr = kadu_daten::systemuhr();
  auto schluessel = kadu_daten::schluessel_beim_start(datenordner, uhr, nullptr);
  if (!schluessel) throw std::runtime_error("Datenbank-Schluessel nicht verfuegbar: " + schluessel.error().text());
  auto ablage = kadu_daten::erstelle_datenablage(datenordner, schluessel->schluessel, uhr);
  return kadu_server::baue_zustand(std::move(ablage), kadu_server::schluessel_angaben(*schluessel, datenordner),
                                   kadu_server::seiten::routentabelle());
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Lauf lauf = bench::lauf_aus(argc, argv);
  // Collects the positional numbers without --kurz, so the switch may stand anywhere. "--kurz 3 8"
  // gives 3 seconds and 8 connections, since given numbers win over the values of the short run.
  std::vector<std::string> zahlen;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--kurz") zahlen.emplace_back(argv[i]);
  }
  const int sekunden = zahlen.size() > 0 ? std::atoi(zahlen[0].c_str()) : lauf.waehle(1, 10);
  const int verbindungen = zahlen.size() > 1 ? std::atoi(zahlen[1].c_str()) : lauf.waehle(4, 64);
  auto wrk = programm_finden("wrk");
  auto nginx = programm_finden("nginx");
  if (!wrk || !nginx) {
    std::fprintf(stderr, "wrk und nginx werden gebraucht (Debian-Pakete wrk und nginx-light)\n");
    // Exit code 2 marks missing tools, while 1 stands for a run that failed.
    return 2;
  }
  try {
    // Locals are destroyed in reverse order, so both folders are declared before the servers that
    // work in them. The functions above throw instead of exiting, so this cleanup also happens on
    // errors.
    TempOrdner daten;
    TempOrdner nginx_ordner;
    auto zustand = zustand_bauen(daten.pfad());
    auto einstellungen = kadu_server::Server::standard_einstellungen();
    if (zahlen.size() > 2) einstellungen.arbeiter = static_cast<unsigned>(std::atoi(zahlen[2].c_str()));
    if (zahlen.size() > 3) einstellungen.blockierend = static_cast<unsigned>(std::atoi(zahlen[3].c_str()));
    auto server = kadu_server::Server::starten(0, zustand, einstellungen);
    if (!server) throw std::runtime_error("Server startet nicht: " + server.error().message());
    const std::uint16_t kadu_port = (*server)->port();
    // nginx gets the bytes embedded in the program, so both sides deliver the same body.
    auto css = kadu_server::statische_bytes("css/base.css");
    if (!css) throw std::runtime_error("css/base.css ist nicht eingebettet");

    const std::uint16_t nginx_port = freier_port();
    double rate_kadu = 0;
    double rate_nginx = 0;
    {
      // The block limits the life of nginx to the two measurements. Both servers are up during
      // each of them, with one idle while the other is under load.
      Nginx n(*nginx, nginx_ordner.pfad(), nginx_port, *css, einstellungen.arbeiter);
      if (!bereit(kadu_port) || !bereit(nginx_port)) throw std::runtime_error("Server antworten nicht");
      std::printf("Kadu-Tool-Server (%u Verbindungs-Threads, %u blockierende), Port %u\n", einstellungen.arbeiter,
                  einstellungen.blockierend, kadu_port);
      rate_kadu = wrk_messen(*wrk, "http://127.0.0.1:" + std::to_string(kadu_port) + "/static/css/base.css", sekunden,
                             verbindungen);
      std::printf("\nnginx (%u Arbeiter), Port %u\n", einstellungen.arbeiter, nginx_port);
      rate_nginx = wrk_messen(*wrk, "http://127.0.0.1:" + std::to_string(nginx_port) + "/static/css/base.css",
                              sekunden, verbindungen);
    }
    std::printf("\n%d Verbindungen, je %d s, %zu Bytes je Antwort\n", verbindungen, sekunden, css->size());
    // Here a higher rate is better, so the target is a lower bound: 30000 against 50000 requests
    // per second is 0.6 and lies above 0.5.
    bench::verhaeltnis_zeile("HTTP: statische Datei, Anfragen/s gegen nginx", rate_kadu, rate_nginx, "1/s", 0.5,
                             bench::Richtung::Mindestens);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Benchmark fehlgeschlagen: %s\n", e.what());
    return 1;
  }
  return 0;
}
