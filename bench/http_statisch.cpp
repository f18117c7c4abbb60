// Vergleicht die Anfragerate fuer "/static/css/base.css" zwischen dem eingebauten
// Server (mit seinen Schichten) und nginx mit derselben Datei, beide auf der
// Loopback-Schnittstelle, gemessen mit wrk: 64 Verbindungen, je 10 Sekunden.
//
// Aufruf: bench_http_statisch [sekunden] [verbindungen] [verbindungs-threads] [blockierende threads]

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kadu-server/server.hpp"
#include "kadu-server/statisch.hpp"
#include "plattform/http-adapter/http_adapter.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> programm_finden(const std::string& name) {
  for (std::string ordner : {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    fs::path pfad = fs::path(ordner) / name;
    if (::access(pfad.c_str(), X_OK) == 0) return pfad.string();
  }
  return std::nullopt;
}

std::uint16_t freier_port() {
  auto lauscher = http_adapter::Lauscher::binden(0);
  if (!lauscher) throw std::runtime_error("kein freier Port: " + lauscher.error().message());
  return lauscher->port();  // wird beim Verlassen wieder frei
}

// Fuehrt wrk aus und gibt die Zeile "Requests/sec" als Zahl zurueck.
double wrk_messen(const std::string& wrk, const std::string& url, int sekunden, int verbindungen) {
  std::string befehl = wrk + " -t2 -c" + std::to_string(verbindungen) + " -d" + std::to_string(sekunden) + "s " + url;
  std::printf("$ %s\n", befehl.c_str());
  std::fflush(stdout);
  FILE* rohr = ::popen(befehl.c_str(), "r");
  if (rohr == nullptr) throw std::runtime_error("wrk laesst sich nicht starten");
  std::string ausgabe;
  char stueck[4096];
  while (std::size_t n = std::fread(stueck, 1, sizeof stueck, rohr)) ausgabe.append(stueck, n);
  if (::pclose(rohr) != 0) throw std::runtime_error("wrk ist fehlgeschlagen:\n" + ausgabe);
  std::fputs(ausgabe.c_str(), stdout);
  auto pos = ausgabe.find("Requests/sec:");
  if (pos == std::string::npos) throw std::runtime_error("keine Rate in der Ausgabe von wrk");
  return std::strtod(ausgabe.c_str() + pos + 13, nullptr);
}

class Nginx {
 public:
  Nginx(const std::string& programm, const fs::path& ordner, std::uint16_t port, std::string_view css, unsigned arbeiter) {
    fs::create_directories(ordner / "wurzel/static/css");
    fs::create_directories(ordner / "temp");
    // Die Arbeiter von nginx laufen als anderer Benutzer und muessen lesen duerfen.
    for (const auto& p : {ordner, ordner / "wurzel", ordner / "wurzel/static", ordner / "wurzel/static/css"}) {
      ::chmod(p.c_str(), 0755);
    }
    std::ofstream(ordner / "wurzel/static/css/base.css", std::ios::binary) << css;
    ::chmod((ordner / "wurzel/static/css/base.css").c_str(), 0644);
    const std::string o = ordner.string();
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
    if (pid_ == 0) {
      std::string conf = o + "/nginx.conf";
      ::execl(programm.c_str(), programm.c_str(), "-p", o.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork fuer nginx fehlgeschlagen");
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  ~Nginx() {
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
  std::string befehl = "curl -s -o /dev/null --retry 50 --retry-delay 0 --retry-connrefused --max-time 10 "
                       "http://127.0.0.1:" + std::to_string(port) + "/static/css/base.css";
  return std::system(befehl.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int sekunden = argc > 1 ? std::atoi(argv[1]) : 10;
  int verbindungen = argc > 2 ? std::atoi(argv[2]) : 64;
  auto wrk = programm_finden("wrk");
  auto nginx = programm_finden("nginx");
  if (!wrk || !nginx) {
    std::fprintf(stderr, "wrk und nginx werden gebraucht (Debian-Pakete wrk und nginx-light)\n");
    return 2;
  }
  try {
    auto einstellungen = kadu_server::Server::standard_einstellungen();
    if (argc > 3) einstellungen.arbeiter = static_cast<unsigned>(std::atoi(argv[3]));
    if (argc > 4) einstellungen.blockierend = static_cast<unsigned>(std::atoi(argv[4]));
    auto server = kadu_server::Server::starten(0, {}, einstellungen);
    if (!server) throw std::runtime_error("Server startet nicht: " + server.error().message());
    std::uint16_t kadu_port = (*server)->port();
    auto css = kadu_server::statische_bytes("css/base.css");
    if (!css) throw std::runtime_error("css/base.css ist nicht eingebettet");

    char vorlage[] = "/tmp/kadu-bench-nginx-XXXXXX";
    if (::mkdtemp(vorlage) == nullptr) throw std::runtime_error("kein temporaerer Ordner");
    fs::path ordner = vorlage;
    std::uint16_t nginx_port = freier_port();
    double rate_kadu = 0;
    double rate_nginx = 0;
    {
      Nginx n(*nginx, ordner, nginx_port, *css, einstellungen.arbeiter);
      if (!bereit(kadu_port) || !bereit(nginx_port)) throw std::runtime_error("Server antworten nicht");
      std::printf("Kadu-Tool-Server (%u Verbindungs-Threads, %u blockierende), Port %u\n", einstellungen.arbeiter,
                  einstellungen.blockierend, kadu_port);
      rate_kadu = wrk_messen(*wrk, "http://127.0.0.1:" + std::to_string(kadu_port) + "/static/css/base.css", sekunden,
                             verbindungen);
      std::printf("\nnginx (%u Arbeiter), Port %u\n", einstellungen.arbeiter, nginx_port);
      rate_nginx = wrk_messen(*wrk, "http://127.0.0.1:" + std::to_string(nginx_port) + "/static/css/base.css",
                              sekunden, verbindungen);
    }
    fs::remove_all(ordner);
    std::printf("\nErgebnis (%d Verbindungen, je %d s, %zu Bytes je Antwort):\n", verbindungen, sekunden, css->size());
    std::printf("  Kadu-Tool: %12.0f Anfragen/s\n", rate_kadu);
    std::printf("  nginx:     %12.0f Anfragen/s\n", rate_nginx);
    std::printf("  Verhaeltnis Kadu-Tool/nginx: %.3f\n", rate_nginx > 0 ? rate_kadu / rate_nginx : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Benchmark fehlgeschlagen: %s\n", e.what());
    return 1;
  }
  return 0;
}
