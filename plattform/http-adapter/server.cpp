#include "plattform/http-adapter/http_adapter.hpp"
#include "plattform/http-adapter/adresszaehler.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

namespace http_adapter {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
constexpr auto als_tupel = asio::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------------------
// Koerper mit Grenze: nimmt bis zur Grenze auf und bricht dann ab, statt wie
// Beasts string_body bei grosser Content-Length vorab alles zu reservieren.

namespace {

// Mehr reserviert der Leser vorab nie, auch bei grosser angekuendigter Laenge;
// darueber waechst der Puffer erst mit den Bytes, die wirklich kommen.
constexpr std::uint64_t VorabHoechstens = 1024 * 1024;

struct BegrenzterKoerper {
  struct value_type {
    std::string daten;
    std::uint64_t grenze = 0;
    bool zu_gross = false;
  };

  class reader {
   public:
    template <bool IstAnfrage, class Felder>
    reader(http::header<IstAnfrage, Felder>&, value_type& koerper) : koerper_(koerper) {}

    void init(const boost::optional<std::uint64_t>& laenge, beast::error_code& ec) {
      if (laenge) {
        koerper_.daten.reserve(static_cast<std::size_t>(std::min({*laenge, koerper_.grenze, VorabHoechstens})));
      }
      ec = {};
    }

    template <class Puffer>
    std::size_t put(const Puffer& puffer, beast::error_code& ec) {
      std::size_t genommen = 0;
      for (auto stueck : beast::buffers_range_ref(puffer)) {
        auto platz = static_cast<std::size_t>(koerper_.grenze - koerper_.daten.size());
        const char* p = static_cast<const char*>(stueck.data());
        if (stueck.size() > platz) {
          koerper_.daten.append(p, platz);
          koerper_.zu_gross = true;
          ec = http::error::body_limit;
          return genommen + platz;
        }
        koerper_.daten.append(p, stueck.size());
        genommen += stueck.size();
      }
      ec = {};
      return genommen;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& koerper_;
  };
};

bool ist_syntaxfehler(const beast::error_code& ec) {
  if (ec.category() != beast::error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more && ec != http::error::header_limit;
}

bool ohne_koerper(unsigned status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

bool gueltiger_kopftext(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool vom_server_gesetzt(std::string_view name) {
  return gleicher_name(name, "content-length") || gleicher_name(name, "connection") ||
         gleicher_name(name, "transfer-encoding") || gleicher_name(name, "keep-alive");
}

bool kopfzeile_senden(const Kopfzeile& k) {
  return !k.name.empty() && !vom_server_gesetzt(k.name) && gueltiger_kopftext(k.name) && gueltiger_kopftext(k.wert);
}

// Der ganze Kopf in einem Stueck, mit einer einzigen Reservierung: er geht mit
// jeder Antwort hinaus, auch mit jeder statischen Datei.
std::string kopf_schreiben(const Antwort& antwort, int version, bool offen_halten) {
  auto grund = http::obsolete_reason(http::int_to_status(antwort.status));
  std::array<char, 24> status{};
  const auto status_ende = std::to_chars(status.data(), status.data() + status.size(), antwort.status).ptr;
  std::array<char, 24> laenge{};
  const auto laenge_ende = std::to_chars(laenge.data(), laenge.data() + laenge.size(), antwort.koerper.groesse()).ptr;
  constexpr std::string_view LaengeName = "content-length: ";
  constexpr std::string_view Schliessen = "connection: close\r\n";
  constexpr std::string_view OffenHalten = "connection: keep-alive\r\n";

  std::size_t groesse = 9 + static_cast<std::size_t>(status_ende - status.data()) + 1 + grund.size() + 2 + 2;
  for (const auto& k : antwort.kopfzeilen) groesse += k.name.size() + 2 + k.wert.size() + 2;
  groesse += LaengeName.size() + static_cast<std::size_t>(laenge_ende - laenge.data()) + 2 + OffenHalten.size();

  std::string text;
  text.reserve(groesse);
  text += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  text.append(status.data(), status_ende);
  text += ' ';
  text.append(grund.data(), grund.size());
  text += "\r\n";
  for (const auto& k : antwort.kopfzeilen) {
    if (!kopfzeile_senden(k)) continue;
    text += k.name;
    text += ": ";
    text += k.wert;
    text += "\r\n";
  }
  if (!ohne_koerper(antwort.status)) {
    text += LaengeName;
    text.append(laenge.data(), laenge_ende);
    text += "\r\n";
  }
  if (!offen_halten) {
    text += Schliessen;
  } else if (version == 10) {
    text += OffenHalten;
  }
  text += "\r\n";
  return text;
}

void thread_benennen(const std::string& name) {
  std::string kurz = name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), kurz.c_str());
}

// Offene Verbindungen je Gegenstelle; dieser Rechner zaehlt nie. Ein Platz gibt sich
// mit seiner Verbindung frei.
class Verbindungszaehler {
 public:
  using Platz = Adressgrenze::Platz;

  Verbindungszaehler(unsigned grenze, std::vector<std::string> ohne_grenze)
      : grenze_(0, grenze), ohne_grenze_(std::move(ohne_grenze)) {}

  // Ob die Adresse (dieser Rechner) von den Grenzen ausgenommen ist.
  bool ohne_grenze(std::string_view ip) const {
    return std::find(ohne_grenze_.begin(), ohne_grenze_.end(), ip) != ohne_grenze_.end();
  }

  // Ein Platz fuer diese Gegenstelle, oder nichts, wenn alle belegt sind.
  std::optional<Platz> belegen(const std::string& ip) {
    if (ohne_grenze(ip)) return Platz();
    return grenze_.belegen(ip);
  }

 private:
  Adressgrenze grenze_;
  const std::vector<std::string> ohne_grenze_;
};

// Plaetze fuer Koerper im Speicher, fuer alle Verbindungen zusammen; eine Adresse haelt
// hoechstens ihren Anteil. Wer keinen bekommt, wartet ohne Thread auf seiner
// Ereignisschleife; ein frei werdender Platz geht an den, der am laengsten wartet und
// dessen Adresse noch unter ihrem Anteil ist.
class Koerperplaetze {
 public:
  class Platz {
   public:
    Platz(Koerperplaetze* plaetze, std::string ip) : plaetze_(plaetze), ip_(std::move(ip)) {}
    Platz(Platz&& anderer) noexcept : plaetze_(std::exchange(anderer.plaetze_, nullptr)), ip_(std::move(anderer.ip_)) {}
    Platz& operator=(Platz&&) = delete;
    ~Platz() {
      if (plaetze_ != nullptr) plaetze_->freigeben(ip_);
    }

   private:
    Koerperplaetze* plaetze_;
    std::string ip_;
  };

  // `verpasst` (nur fuer Tests) laeuft, nachdem ein Wartender erfahren hat, dass er
  // keinen Platz bekam, und bevor er weitergeht.
  Koerperplaetze(unsigned anzahl, unsigned je_adresse, std::function<void()> verpasst)
      : zaehler_(anzahl, je_adresse), verpasst_(std::move(verpasst)) {}

  // Ein Platz, sobald einer frei ist und die Adresse ihren Anteil noch nicht haelt, oder
  // nichts nach der Wartezeit.
  asio::awaitable<std::optional<Platz>> belegen(std::string ip, std::chrono::milliseconds wartezeit) {
    auto wartender = std::make_shared<Wartender>(co_await asio::this_coro::executor, ip);
    {
      std::lock_guard sperre(mutex_);
      if (zaehler_.frei_fuer(ip)) {
        zaehler_.nehmen(ip);
        co_return Platz(this, std::move(ip));
      }
      if (wartezeit.count() <= 0) co_return std::nullopt;
      wartender->uhr.expires_after(wartezeit);
      warteschlange_.push_back(wartender);
    }
    // Endet die Schleife waehrend des Wartens (der Server haelt an), verlaesst der
    // Wartende die Schlange und gibt zurueck, was ihm inzwischen zufiel.
    struct Austragen {
      Koerperplaetze* plaetze;
      std::shared_ptr<Wartender> wartender;
      ~Austragen() {
        if (wartender != nullptr && plaetze->verlassen(*wartender)) plaetze->freigeben(wartender->ip);
      }
    } austragen{this, wartender};
    co_await wartender->uhr.async_wait(als_tupel);
    austragen.wartender = nullptr;
    if (verlassen(*wartender)) co_return Platz(this, std::move(ip));
    if (verpasst_) verpasst_();
    co_return std::nullopt;
  }

 private:
  struct Wartender {
    Wartender(const asio::any_io_executor& ex, std::string adresse) : uhr(ex), ip(std::move(adresse)) {}
    asio::steady_timer uhr;
    std::string ip;
    bool erhalten = false;  // unter mutex_
  };

  // Verlaesst die Schlange und sagt, ob ein Platz zugeteilt war, beides unter einer
  // Sperre: danach teilt `freigeben` diesem Wartenden nie mehr einen zu.
  bool verlassen(Wartender& wartender) {
    std::lock_guard sperre(mutex_);
    if (wartender.erhalten) return true;
    std::erase_if(warteschlange_, [&](const auto& w) { return w.get() == &wartender; });
    return false;
  }

  void freigeben(const std::string& ip) {
    std::lock_guard sperre(mutex_);
    zaehler_.abgeben(ip);
    const auto naechster = std::find_if(warteschlange_.begin(), warteschlange_.end(),
                                        [&](const auto& w) { return zaehler_.frei_fuer(w->ip); });
    if (naechster == warteschlange_.end()) return;
    auto wartender = std::move(*naechster);
    warteschlange_.erase(naechster);
    zaehler_.nehmen(wartender->ip);
    wartender->erhalten = true;
    // Die Uhr gehoert der Schleife des Wartenden: dort wird sie geweckt.
    asio::post(wartender->uhr.get_executor(), [wartender] { wartender->uhr.cancel(); });
  }

  std::mutex mutex_;
  Adresszaehler zaehler_;
  const std::function<void()> verpasst_;
  std::deque<std::shared_ptr<Wartender>> warteschlange_;
};

// Ob die Rahmung der Anfrage eindeutig ist (RFC 9112, 3.2, 6.1 und 6.3). Ohne Host
// unter HTTP/1.1 oder mit mehreren ist unklar, wem sie gilt; eine Transfer-Codierung
// ausser genau "chunked" versteht der Server nicht, und ohne "chunked" am Ende, unter
// HTTP/1.0 oder mit Content-Length daneben ist unklar, wo der Koerper endet.
bool rahmung_eindeutig(const http::fields& felder, unsigned version) {
  std::size_t hosts = 0;
  bool mit_laenge = false;
  bool mit_codierung = false;
  std::size_t codierungen = 0;
  bool nur_chunked = true;
  for (const auto& feld : felder) {
    if (gleicher_name(feld.name_string(), "host")) {
      ++hosts;
      continue;
    }
    if (gleicher_name(feld.name_string(), "content-length")) {
      mit_laenge = true;
      continue;
    }
    if (!gleicher_name(feld.name_string(), "transfer-encoding")) continue;
    mit_codierung = true;
    std::string_view rest = feld.value();
    while (!rest.empty()) {
      const std::size_t komma = rest.find(',');
      std::string_view element = rest.substr(0, komma);
      rest = komma == std::string_view::npos ? std::string_view() : rest.substr(komma + 1);
      while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
      while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
      if (element.empty()) continue;  // leere Listenelemente zaehlen nicht (RFC 9110, 5.6.1)
      ++codierungen;
      nur_chunked = nur_chunked && gleicher_name(element, "chunked");
    }
  }
  if (hosts > 1 || (hosts == 0 && version == 11)) return false;
  if (!mit_codierung) return true;
  return version == 11 && !mit_laenge && codierungen == 1 && nur_chunked;
}

// Die Frist fuer den ganzen Koerper; sehr grosse Grenzen enden bei einem Tag.
std::chrono::steady_clock::duration koerperfrist(const Einstellungen& e, std::uint64_t bytes) {
  constexpr double TagMs = 24.0 * 3600 * 1000;
  const double rate = static_cast<double>(std::max<std::uint64_t>(e.koerper_mindestrate, 1));
  const double ms = std::min(static_cast<double>(bytes) * 1000.0 / rate, TagMs);
  return e.koerper_grundzeit + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace

// ---------------------------------------------------------------------------
// Server

struct Server::Impl {
  Impl(Lauscher lauscher, Anwendung anw, Einstellungen einst)
      : zaehler(einst.verbindungen_je_geraet, einst.ohne_verbindungsgrenze),
        sendestau(anw.sendestau),
        grosse_koerper(einst.koerper_gleichzeitig, einst.koerper_je_geraet, einst.nach_vergeblichem_warten),
        kleine_koerper(einst.koerper_klein_gleichzeitig, einst.koerper_klein_je_geraet, einst.nach_vergeblichem_warten),
        schleifen(schleifen_anlegen(einst.arbeiter)),
        pool(static_cast<int>(std::max(1u, einst.blockierend))),
        pool_eigen(static_cast<int>(std::max(1u, einst.blockierend_eigene))),
        annehmer(*schleifen.front()),
        anwendung(std::move(anw)),
        einstellungen(std::move(einst)),
        port(lauscher.port()) {
    annehmer.assign(tcp::v4(), lauscher.abgeben());
  }

  // Je Verbindungs-Thread eine eigene Ereignisschleife, und jede Verbindung bleibt
  // auf der Schleife, der sie bei der Annahme zufiel: so laeuft eine Verbindung nie
  // auf zwei Threads zugleich und braucht keinen Strang, und die Threads teilen
  // sich keine Warteschlange.
  static std::vector<std::unique_ptr<asio::io_context>> schleifen_anlegen(unsigned arbeiter) {
    std::vector<std::unique_ptr<asio::io_context>> schleifen;
    for (unsigned i = 0; i < std::max(1u, arbeiter); ++i) schleifen.push_back(std::make_unique<asio::io_context>(1));
    return schleifen;
  }

  // Reihenfolge: Zaehler, Sendestau und Koerperplaetze leben laenger als die Schleifen, denn
  // mit ihnen enden die Verbindungen und geben ihre Plaetze und Posten frei; die Pools werden
  // vor den Schleifen zerstoert, weil auf ihnen wartende Aufgaben Verbindungen auf ihnen
  // festhalten.
  Verbindungszaehler zaehler;
  const std::shared_ptr<Sendestau> sendestau;  // oder leer
  Koerperplaetze grosse_koerper;
  Koerperplaetze kleine_koerper;
  std::vector<std::unique_ptr<asio::io_context>> schleifen;
  std::size_t naechste_schleife = 0;  // nur die Annahmeschleife zaehlt weiter
  asio::io_context pool;        // fuer andere Geraete
  asio::io_context pool_eigen;  // fuer diesen Rechner
  tcp::acceptor annehmer;
  Anwendung anwendung;
  Einstellungen einstellungen;
  std::uint16_t port;
  std::vector<std::thread> threads;
  std::atomic<bool> angehalten{false};
  std::atomic<bool> trimmt{false};
  std::mutex mutex;
  std::condition_variable beendet;
  bool ist_beendet = false;

  // Eine Antwort des Servers selbst, mit den festen Kopfzeilen der Anwendung.
  Antwort eigene_antwort(unsigned status) const {
    Antwort a;
    a.status = status;
    a.kopfzeilen.push_back({"content-type", "text/plain; charset=utf-8"});
    a.kopfzeilen.insert(a.kopfzeilen.end(), anwendung.eigene_kopfzeilen.begin(), anwendung.eigene_kopfzeilen.end());
    auto grund = http::obsolete_reason(http::int_to_status(status));
    a.koerper = std::string(grund.data(), grund.size()) + "\n";
    return a;
  }

  Antwort ausnahme_melden(const Anfrage& anfrage, std::exception_ptr ausnahme) {
    if (anwendung.ausnahme) {
      try {
        return anwendung.ausnahme(anfrage, ausnahme);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "HTTP: Fehler beim Melden einer Ausnahme: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "HTTP: unbekannter Fehler beim Melden einer Ausnahme\n");
      }
    }
    return eigene_antwort(500);
  }

  // Das Urteil ueber den Kopf; eine entkommene Ausnahme wird zur Abweisung.
  Kopfurteil urteilen(const Anfrage& anfrage) {
    try {
      return anwendung.kopf_urteilen(anfrage);
    } catch (...) {
      return ausnahme_melden(anfrage, std::current_exception());
    }
  }

  Antwort beantworten(Zulassung& zulassung, const Anfrage& anfrage) {
    try {
      if (!zulassung.beantworten) return eigene_antwort(500);
      return zulassung.beantworten(anfrage);
    } catch (...) {
      return ausnahme_melden(anfrage, std::current_exception());
    }
  }

  Antwort ueberlastet(Zulassung& zulassung, const Anfrage& anfrage) {
    try {
      if (!zulassung.ueberlastet) return eigene_antwort(503);
      return zulassung.ueberlastet(anfrage);
    } catch (...) {
      return ausnahme_melden(anfrage, std::current_exception());
    }
  }

  Antwort zu_langsam(Zulassung& zulassung, const Anfrage& anfrage) {
    try {
      if (!zulassung.zu_langsam) return eigene_antwort(408);
      return zulassung.zu_langsam(anfrage);
    } catch (...) {
      return ausnahme_melden(anfrage, std::current_exception());
    }
  }

  // Ohne Koerper gibt es zwischen Urteil und Antwort nichts zu lesen: beide in einem Zug.
  Antwort urteilen_und_beantworten(const Anfrage& anfrage) {
    Kopfurteil urteil = urteilen(anfrage);
    if (auto* zulassung = std::get_if<Zulassung>(&urteil)) return beantworten(*zulassung, anfrage);
    return std::get<Antwort>(std::move(urteil));
  }

  // Gibt die freien Seiten aller Arenen des Heaps an das System zurueck, auf dem Pool
  // (das dauert bei grossem Heap einen Moment) und nie zweimal zugleich. Ohne das
  // behielte jeder Thread, der einen grossen Koerper bearbeitet hat, dessen Speicher.
  void speicher_zurueckgeben() {
    if (trimmt.exchange(true)) return;
    asio::post(pool, [this] {
      ::malloc_trim(0);
      trimmt = false;
    });
  }

  bool ohne_pool(const Anfrage& anfrage) {
    if (!anwendung.ohne_pool) return false;
    try {
      return anwendung.ohne_pool(anfrage);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "HTTP: Weg der Anfrage nicht bestimmbar: %s\n", e.what());
      return false;
    }
  }

  // Fuehrt `arbeit` (wirft nicht) auf einem Pool aus und setzt die Verbindung danach
  // auf ihrer Schleife fort.
  template <class Arbeit, class Ergebnis = std::invoke_result_t<Arbeit&>>
  asio::awaitable<Ergebnis> auf_pool(asio::io_context& ziel, Arbeit arbeit) {
    return asio::async_initiate<decltype(use_awaitable), void(Ergebnis)>(
        [&ziel](auto handler, Arbeit arbeit) {
          auto ex = asio::get_associated_executor(handler);
          asio::post(ziel, [ex, arbeit = std::move(arbeit), handler = std::move(handler)]() mutable {
            Ergebnis ergebnis{};
            try {
              ergebnis = arbeit();
            } catch (...) {
              // Nur noch Speichermangel kann hierher kommen; die Verbindung muss trotzdem weiter.
              ergebnis = Ergebnis(Antwort{.status = 500, .kopfzeilen = {}, .koerper = {}});
            }
            asio::post(ex, [handler = std::move(handler), ergebnis = std::move(ergebnis)]() mutable {
              std::move(handler)(std::move(ergebnis));
            });
          });
        },
        use_awaitable, std::move(arbeit));
  }

  // Wo Urteil und Antwort einer Anfrage laufen.
  enum class Weg {
    Verbindung,  // gleich hier: die Anwendung blockiert fuer sie nicht
    Pool,        // die Threads fuer andere Geraete
    Eigen,       // die eigenen Threads dieses Rechners
  };

  template <class Arbeit, class Ergebnis = std::invoke_result_t<Arbeit&>>
  asio::awaitable<Ergebnis> ausfuehren(Weg weg, Arbeit arbeit) {
    if (weg == Weg::Verbindung) co_return arbeit();
    co_return co_await auf_pool(weg == Weg::Eigen ? pool_eigen : pool, std::move(arbeit));
  }

  asio::awaitable<void> annehmen();
  asio::awaitable<void> verbindung(tcp::socket socket, std::optional<Gegenstelle> gegenstelle,
                                   Verbindungszaehler::Platz platz);
  // Liest den naechsten Kopf in `leser` und beantwortet einen unlesbaren (400) oder zu
  // grossen (431) selbst. Falsch, wenn die Verbindung endet.
  asio::awaitable<bool> kopf_lesen(beast::tcp_stream& strom, beast::flat_buffer& puffer,
                                   http::request_parser<http::empty_body>& leser, bool erste,
                                   std::chrono::steady_clock::time_point& kopf_frist, const std::string& ip);
  enum class Koerperlesung {
    Gelesen,    // ganz oder bis zur Grenze; der Koerper steht in der Anfrage
    ZuLangsam,  // Frist oder Stille ueberschritten, die Verbindung ist noch offen
    Ende,       // die Verbindung endet (auch nach eigener Antwort)
  };
  // Liest den Koerper nach dem Kopf in `kopfleser` bis zur Grenze in die Anfrage;
  // sendet vorher "100 Continue", wenn der Client darauf wartet.
  asio::awaitable<Koerperlesung> koerper_lesen(beast::tcp_stream& strom, beast::flat_buffer& puffer,
                                               http::request_parser<http::empty_body>& kopfleser, Anfrage& anfrage,
                                               std::uint64_t grenze, bool klein);
  // Sendet die Antwort; falsch, wenn die Verbindung danach endet. Blieb vom Koerper der
  // Anfrage etwas ungelesen, endet sie nach einem sauberen Ausklingen.
  asio::awaitable<bool> antworten(beast::tcp_stream& strom, Antwort antwort, const Anfrage& anfrage,
                                  bool offen_halten, bool koerper_ungelesen);
  // Schreibt die Antwort an die Gegenstelle `ip`; was nicht gleich hinausgeht, zaehlt im
  // Sendestau, bis es gesendet ist. Danach ist die Antwort frei.
  asio::awaitable<void> schreiben(beast::tcp_stream& strom, Antwort antwort, const std::string& ip, int version,
                                  bool offen_halten, bool mit_koerper);
  // Schreibt eine Antwort, nach der die Verbindung endet, und schliesst sie sauber.
  asio::awaitable<void> schreiben_und_schliessen(beast::tcp_stream& strom, Antwort antwort, const std::string& ip,
                                                 int version, bool mit_koerper);
  asio::awaitable<void> ausklingen(beast::tcp_stream& strom);
};

asio::awaitable<void> Server::Impl::annehmen() {
  asio::steady_timer pause(*schleifen.front());
  for (;;) {
    auto [ec] = co_await annehmer.async_wait(tcp::acceptor::wait_read, als_tupel);
    if (angehalten) co_return;
    bool warten = static_cast<bool>(ec);
    while (!warten) {
      sockaddr_in adresse{};
      socklen_t laenge = sizeof adresse;
      int fd = ::accept4(annehmer.native_handle(), reinterpret_cast<sockaddr*>(&adresse), &laenge,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) break;
        // Vom Gegenueber verursacht: naechste Verbindung.
        if (e == EINTR || e == ECONNABORTED || e == ECONNREFUSED || e == ECONNRESET) continue;
        // Etwa keine Deskriptoren mehr: nach einer Pause weiter.
        warten = true;
        break;
      }
      std::optional<Gegenstelle> gegenstelle;
      if (adresse.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &adresse.sin_addr, text, sizeof text) != nullptr) {
          gegenstelle = Gegenstelle{text, ntohs(adresse.sin_port)};
        }
      }
      // Ueber der Grenze seines Geraets: sofort zu, bevor die Verbindung etwas kostet.
      auto platz = zaehler.belegen(gegenstelle ? gegenstelle->ip : std::string());
      if (!platz) {
        ::close(fd);
        continue;
      }
      tcp::socket socket(*schleifen[naechste_schleife++ % schleifen.size()]);
      beast::error_code fehler;
      socket.assign(tcp::v4(), fd, fehler);
      if (fehler) {
        ::close(fd);
        continue;
      }
      // Sonst nimmt der Kern einem Leser, der nicht liest, Megabytes ab, die dann weder
      // gezaehlt noch begrenzt sind; dieser Rechner behaelt die Wahl des Kerns.
      if (einstellungen.sendepuffer > 0 && !zaehler.ohne_grenze(gegenstelle ? gegenstelle->ip : std::string())) {
        socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(einstellungen.sendepuffer)), fehler);
      }
      asio::co_spawn(socket.get_executor(),
                     verbindung(std::move(socket), std::move(gegenstelle), std::move(*platz)),
                     [](std::exception_ptr e) {
                       if (!e) return;
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& x) {
                         std::fprintf(stderr, "HTTP: Verbindung abgebrochen: %s\n", x.what());
                       } catch (...) {
                         std::fprintf(stderr, "HTTP: Verbindung mit unbekanntem Fehler abgebrochen\n");
                       }
                     });
    }
    if (warten) {
      pause.expires_after(std::chrono::seconds(1));
      co_await pause.async_wait(als_tupel);
      if (angehalten) co_return;
    }
  }
}

asio::awaitable<void> Server::Impl::verbindung(tcp::socket socket, std::optional<Gegenstelle> gegenstelle,
                                               Verbindungszaehler::Platz platz) {
  (void)platz;  // haelt den Platz des Geraets, solange die Verbindung lebt
  beast::tcp_stream strom(std::move(socket));
  {
    // Fuer den ersten Sendeversuch jeder Antwort, der nie warten darf.
    beast::error_code ec;
    strom.socket().non_blocking(true, ec);
    if (ec) co_return;
  }
  beast::flat_buffer puffer;
  const std::string ip = gegenstelle ? gegenstelle->ip : std::string();
  // Dieser Rechner hat eigene Threads und zaehlt fuer keine Grenze.
  const bool eigen = zaehler.ohne_grenze(ip);
  // Die erste Anfrage muss ab der Annahme in der Kopffrist da sein: eine
  // Verbindung, die nichts sendet, haelt so nicht lange einen Platz.
  auto kopf_frist = std::chrono::steady_clock::now() + einstellungen.kopf_zeitlimit;
  for (bool erste = true;; erste = false) {
    http::request_parser<http::empty_body> kopfleser;
    if (!co_await kopf_lesen(strom, puffer, kopfleser, erste, kopf_frist, ip)) co_return;
    const auto& kopf = kopfleser.get();
    if (!rahmung_eindeutig(kopf, kopf.version())) {
      co_await schreiben_und_schliessen(strom, eigene_antwort(400), ip, static_cast<int>(kopf.version()), true);
      co_return;
    }
    Anfrage anfrage;
    anfrage.methode = std::string(kopf.method_string());
    anfrage.ziel = std::string(kopf.target());
    // Beasts Leser nimmt nur HTTP/1.0 und HTTP/1.1 an; alles andere ist ein 400.
    anfrage.version = static_cast<int>(kopf.version());
    for (const auto& feld : kopf) {
      anfrage.kopfzeilen.push_back({std::string(feld.name_string()), std::string(feld.value())});
    }
    anfrage.gegenstelle = gegenstelle;
    anfrage.koerper_folgt = !kopfleser.is_done();
    const bool offen_halten = kopf.keep_alive();
    const Weg weg = ohne_pool(anfrage) ? Weg::Verbindung : eigen ? Weg::Eigen : Weg::Pool;

    strom.expires_never();
    // (Kein co_await im Bedingungsausdruck: g++ 12 verliert dort das Ergebnis.)
    Antwort antwort;
    bool ungelesen = false;
    if (kopfleser.is_done()) {
      antwort = co_await ausfuehren(weg, [this, &anfrage] { return urteilen_und_beantworten(anfrage); });
    } else {
      // Erst urteilen, dann lesen: eine Abweisung kostet den Koerper nicht.
      Kopfurteil urteil = co_await ausfuehren(weg, [this, &anfrage] { return urteilen(anfrage); });
      if (auto* zulassung = std::get_if<Zulassung>(&urteil)) {
        const auto laenge = kopfleser.content_length();
        const std::uint64_t hoechstens = std::min(laenge.value_or(zulassung->koerpergrenze), zulassung->koerpergrenze);
        const bool klein = hoechstens <= zulassung->koerper_klein_bis.value_or(einstellungen.koerper_klein_bis);
        // Bis zur Grenze des Servers kostet ein kleiner Koerper nicht mehr als ein Kopf und
        // gibt seinen Platz gleich frei; einen, den erst die Grenze seiner Route klein macht,
        // zaehlt sein Platz bis zur Antwort: sonst warteten beliebig viele auf den Pool.
        const bool gleich_frei = klein && hoechstens <= einstellungen.koerper_klein_bis;
        Koerperplaetze& plaetze = klein ? kleine_koerper : grosse_koerper;
        const unsigned anzahl = klein ? einstellungen.koerper_klein_gleichzeitig : einstellungen.koerper_gleichzeitig;
        const bool gezaehlt = anzahl > 0 && !eigen;
        std::optional<Koerperplaetze::Platz> platz;
        if (gezaehlt) {
          auto belegt = co_await plaetze.belegen(ip, einstellungen.koerper_wartezeit);
          if (belegt) platz.emplace(std::move(*belegt));
        }
        Koerperlesung lesung = Koerperlesung::Gelesen;
        if (!gezaehlt || platz) {
          lesung = co_await koerper_lesen(strom, puffer, kopfleser, anfrage, zulassung->koerpergrenze, klein);
        }
        if (lesung == Koerperlesung::Ende) co_return;
        if (gezaehlt && !platz) {
          // Kein Platz frei geworden: abweisen, ohne ein Byte des Koerpers zu lesen.
          antwort = co_await ausfuehren(weg, [this, zulassung, &anfrage] { return ueberlastet(*zulassung, anfrage); });
          ungelesen = true;
        } else if (lesung == Koerperlesung::ZuLangsam) {
          platz.reset();
          antwort = co_await ausfuehren(weg, [this, zulassung, &anfrage] { return zu_langsam(*zulassung, anfrage); });
          ungelesen = true;
        } else {
          // Der Rest des Koerpers bleibt ungelesen: danach ist die Verbindung nicht mehr brauchbar.
          ungelesen = anfrage.koerper_zu_gross;
          if (gleich_frei) platz.reset();
          strom.expires_never();
          antwort = co_await ausfuehren(weg, [this, zulassung, &anfrage] { return beantworten(*zulassung, anfrage); });
          // Koerper und alles, was die Anwendung aus ihm gemacht hat, sind jetzt frei,
          // nicht erst, wenn ein langsames Geraet die Antwort gelesen hat.
          const std::size_t gelesen = anfrage.koerper.size();
          urteil = Antwort{};
          std::string().swap(anfrage.koerper);
          platz.reset();
          if (gelesen >= einstellungen.speicher_zurueck_ab) speicher_zurueckgeben();
        }
      } else {
        antwort = std::get<Antwort>(std::move(urteil));
        ungelesen = true;
      }
    }
    if (!co_await antworten(strom, std::move(antwort), anfrage, offen_halten, ungelesen)) co_return;
  }
}

asio::awaitable<bool> Server::Impl::kopf_lesen(beast::tcp_stream& strom, beast::flat_buffer& puffer,
                                               http::request_parser<http::empty_body>& leser, bool erste,
                                               std::chrono::steady_clock::time_point& kopf_frist,
                                               const std::string& ip) {
  const auto& e = einstellungen;
  if (puffer.size() == 0) {
    if (erste) {
      strom.expires_at(kopf_frist);
    } else {
      strom.expires_after(e.leerlauf_zeitlimit);
    }
    auto [ec, n] = co_await strom.async_read_some(puffer.prepare(16 * 1024), als_tupel);
    if (ec) co_return false;
    puffer.commit(n);
  }
  if (!erste) kopf_frist = std::chrono::steady_clock::now() + e.kopf_zeitlimit;

  leser.header_limit(static_cast<std::uint32_t>(e.kopf_hoechstens));
  leser.body_limit(boost::none);
  // Meist steht der ganze Kopf schon im Puffer: dann liest ihn der Leser gleich,
  // ohne den Umweg ueber die Ereignisschleife, den async_read_header fuer seinen
  // Abschluss nimmt. Nur ein unvollstaendiger Kopf wartet auf weitere Bytes.
  beast::error_code ec;
  puffer.consume(leser.put(puffer.data(), ec));
  if (ec == http::error::need_more) {
    strom.expires_at(kopf_frist);
    std::tie(ec, std::ignore) = co_await http::async_read_header(strom, puffer, leser, als_tupel);
  }
  if (!ec) co_return true;
  if (ec == http::error::header_limit) {
    co_await schreiben_und_schliessen(strom, eigene_antwort(431), ip, 11, true);
  } else if (ist_syntaxfehler(ec)) {
    co_await schreiben_und_schliessen(strom, eigene_antwort(400), ip, 11, true);
  }
  co_return false;
}

asio::awaitable<Server::Impl::Koerperlesung> Server::Impl::koerper_lesen(
    beast::tcp_stream& strom, beast::flat_buffer& puffer, http::request_parser<http::empty_body>& kopfleser,
    Anfrage& anfrage, std::uint64_t grenze, bool klein) {
  using Uhr = std::chrono::steady_clock;
  const auto& e = einstellungen;
  http::request_parser<BegrenzterKoerper> leser(std::move(kopfleser));
  leser.body_limit(boost::none);
  leser.get().body().grenze = grenze;
  const auto laenge = leser.content_length();
  const auto koerper_ende = Uhr::now() + koerperfrist(e, laenge ? std::min(*laenge, grenze) : grenze);
  // Ein kleiner Koerper kommt meist mit seinem Kopf: wer ihn stockend schickt, haelt
  // seinen Platz nicht lange.
  const auto stille = klein ? std::min(e.koerper_klein_stille, e.leerlauf_zeitlimit) : e.leerlauf_zeitlimit;
  const auto frist = [&] { return std::min(koerper_ende, Uhr::now() + stille); };

  const auto* erwartet = anfrage.kopf("expect");
  if (anfrage.version == 11 && erwartet != nullptr && gleicher_name(*erwartet, "100-continue")) {
    strom.expires_at(frist());
    static constexpr std::string_view weiter = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [ec, n] = co_await asio::async_write(strom, asio::buffer(weiter.data(), weiter.size()), als_tupel);
    if (ec) co_return Koerperlesung::Ende;
  }
  // Die Fristen misst eine eigene Uhr, die nur das Lesen abbricht: Beasts Zeitlimit
  // schloesse den Socket, und das 408 kaeme nie an. Eine Runde, deren Uhr schon
  // abgelaufen war, als das Lesen fertig wurde, bricht nichts mehr ab.
  struct Wecker {
    std::uint64_t runde = 0;
    bool abgelaufen = false;
  };
  auto wecker = std::make_shared<Wecker>();
  asio::steady_timer uhr(strom.get_executor());
  strom.expires_never();
  while (!leser.is_done()) {
    const std::uint64_t runde = ++wecker->runde;
    wecker->abgelaufen = false;
    uhr.expires_at(frist());
    uhr.async_wait([wecker, runde, socket = &strom.socket()](const beast::error_code& ec) {
      if (ec || wecker->runde != runde) return;
      wecker->abgelaufen = true;
      beast::error_code ignoriert;
      socket->cancel(ignoriert);
    });
    auto [ec, n] = co_await http::async_read_some(strom, puffer, leser, als_tupel);
    ++wecker->runde;
    uhr.cancel();
    if (ec == http::error::body_limit) break;
    if (ec && wecker->abgelaufen) co_return Koerperlesung::ZuLangsam;
    if (ec) {
      if (ist_syntaxfehler(ec)) {
        const std::string ip = anfrage.gegenstelle ? anfrage.gegenstelle->ip : std::string();
        co_await schreiben_und_schliessen(strom, eigene_antwort(400), ip, anfrage.version, true);
      }
      co_return Koerperlesung::Ende;
    }
  }
  auto& koerper = leser.get().body();
  anfrage.koerper = std::move(koerper.daten);
  anfrage.koerper_zu_gross = koerper.zu_gross;
  co_return Koerperlesung::Gelesen;
}

asio::awaitable<bool> Server::Impl::antworten(beast::tcp_stream& strom, Antwort antwort, const Anfrage& anfrage,
                                              bool offen_halten, bool koerper_ungelesen) {
  const bool mit_koerper = anfrage.methode != "HEAD";
  const std::string ip = anfrage.gegenstelle ? anfrage.gegenstelle->ip : std::string();
  if (koerper_ungelesen) {
    co_await schreiben_und_schliessen(strom, std::move(antwort), ip, anfrage.version, mit_koerper);
    co_return false;
  }
  co_await schreiben(strom, std::move(antwort), ip, anfrage.version, offen_halten, mit_koerper);
  if (offen_halten) co_return true;
  beast::error_code ignoriert;
  strom.socket().shutdown(tcp::socket::shutdown_both, ignoriert);
  co_return false;
}

asio::awaitable<void> Server::Impl::schreiben(beast::tcp_stream& strom, Antwort antwort, const std::string& ip,
                                              int version, bool offen_halten, bool mit_koerper) {
  std::string kopf = kopf_schreiben(antwort, version, offen_halten);
  // Ein Koerper, der nicht hinausgeht (HEAD), ist gleich frei.
  if (!mit_koerper || ohne_koerper(antwort.status)) antwort.koerper = Inhalt();
  const std::string_view koerper = antwort.koerper.daten();
  constexpr std::size_t stueck = 256 * 1024;
  std::size_t kopf_gesendet = 0;
  std::size_t gesendet = 0;  // vom Koerper
  const auto weiter_um = [&](std::size_t n) {
    const std::size_t vom_kopf = std::min(n, kopf.size() - kopf_gesendet);
    kopf_gesendet += vom_kopf;
    gesendet += n - vom_kopf;
  };
  const auto naechstes = [&] {
    return std::array<asio::const_buffer, 2>{
        asio::buffer(kopf.data() + kopf_gesendet, kopf.size() - kopf_gesendet),
        asio::buffer(koerper.data() + gesendet, std::min(koerper.size() - gesendet, stueck))};
  };
  // Erst ohne Warten (der Socket ist nicht blockierend): meist nimmt der Kern Kopf
  // und Koerper in einem Aufruf, und die Antwort braucht keinen Umweg ueber die
  // Ereignisschleife.
  beast::error_code ec;
  weiter_um(strom.socket().write_some(naechstes(), ec));
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  // Was nun noch wartet, haelt die ganze Antwort im Speicher, bis sie gesendet ist: das
  // zaehlt fuer die Adresse, damit Leser, die nie lesen, nicht beliebig viele halten.
  const bool wartet = !ec && (kopf_gesendet < kopf.size() || gesendet < koerper.size());
  const std::uint64_t gehalten = kopf.size() + antwort.koerper.eigene_bytes();
  std::optional<Sendestau::Posten> posten;
  if (wartet && sendestau != nullptr && !zaehler.ohne_grenze(ip)) posten.emplace(sendestau->buchen(ip, gehalten));
  // Der Rest in Stuecken, damit das Zeitlimit Stille misst und nicht die ganze Uebertragung.
  while (!ec && (kopf_gesendet < kopf.size() || gesendet < koerper.size())) {
    strom.expires_after(einstellungen.leerlauf_zeitlimit);
    auto [fehler, n] = co_await asio::async_write(strom, naechstes(), als_tupel);
    ec = fehler;
    weiter_um(n);
  }
  if (ec) {
    beast::error_code ignoriert;
    strom.socket().shutdown(tcp::socket::shutdown_both, ignoriert);
    strom.close();
  }
  // Gesendet oder gescheitert: die Antwort ist jetzt frei, nicht erst mit der naechsten
  // Anfrage der Verbindung, und ihr Heap geht an das System zurueck.
  antwort = Antwort();
  std::string().swap(kopf);
  posten.reset();
  if (wartet && gehalten >= einstellungen.speicher_zurueck_ab) speicher_zurueckgeben();
}

asio::awaitable<void> Server::Impl::schreiben_und_schliessen(beast::tcp_stream& strom, Antwort antwort,
                                                             const std::string& ip, int version, bool mit_koerper) {
  co_await schreiben(strom, std::move(antwort), ip, version, false, mit_koerper);
  co_await ausklingen(strom);
}

// Nach einer Antwort auf eine nicht ganz gelesene Anfrage: Senderichtung schliessen
// und eine Weile lesen (und verwerfen), was noch kommt. Sonst setzt der Kern die
// Verbindung mit RST zurueck, und der Client verliert womoeglich die schon
// gesendete Antwort.
asio::awaitable<void> Server::Impl::ausklingen(beast::tcp_stream& strom) {
  if (!strom.socket().is_open()) co_return;
  beast::error_code ignoriert;
  strom.socket().shutdown(tcp::socket::shutdown_send, ignoriert);
  strom.expires_after(std::chrono::seconds(2));
  std::array<char, 64 * 1024> muell;
  std::size_t gelesen = 0;
  while (gelesen < 64 * 1024 * 1024) {
    auto [ec, n] = co_await strom.async_read_some(asio::buffer(muell), als_tupel);
    if (ec) break;
    gelesen += n;
  }
}

Server::Server(Lauscher lauscher, Anwendung anwendung, Einstellungen einstellungen)
    : impl_(std::make_unique<Impl>(std::move(lauscher), std::move(anwendung), std::move(einstellungen))) {
  auto& s = *impl_;
  asio::co_spawn(*s.schleifen.front(), s.annehmen(), asio::detached);
  auto laufen = [](asio::io_context& kontext, std::string name) {
    thread_benennen(name);
    auto arbeit = asio::make_work_guard(kontext);
    for (;;) {
      try {
        kontext.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "HTTP: Fehler im Server-Thread %s: %s\n", name.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "HTTP: unbekannter Fehler im Server-Thread %s\n", name.c_str());
      }
    }
  };
  for (std::size_t i = 0; i < s.schleifen.size(); ++i) {
    s.threads.emplace_back(laufen, std::ref(*s.schleifen[i]), s.einstellungen.threadname + "-" + std::to_string(i));
  }
  for (unsigned i = 0; i < std::max(1u, s.einstellungen.blockierend); ++i) {
    s.threads.emplace_back(laufen, std::ref(s.pool), s.einstellungen.threadname + "-b" + std::to_string(i));
  }
  for (unsigned i = 0; i < std::max(1u, s.einstellungen.blockierend_eigene); ++i) {
    s.threads.emplace_back(laufen, std::ref(s.pool_eigen), s.einstellungen.threadname + "-e" + std::to_string(i));
  }
}

Server::~Server() { anhalten(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::warten() {
  std::unique_lock sperre(impl_->mutex);
  impl_->beendet.wait(sperre, [this] { return impl_->ist_beendet; });
}

void Server::anhalten() {
  auto& s = *impl_;
  if (s.angehalten.exchange(true)) return;
  for (auto& schleife : s.schleifen) schleife->stop();
  s.pool.stop();
  s.pool_eigen.stop();
  for (auto& t : s.threads) {
    if (t.joinable()) t.join();
  }
  beast::error_code ignoriert;
  s.annehmer.close(ignoriert);
  {
    std::lock_guard sperre(s.mutex);
    s.ist_beendet = true;
  }
  s.beendet.notify_all();
}

}  // namespace http_adapter
