/*
 * Checks fetching from a local HTTP server, reading a file name out of the response head, and
 * storing or opening what was fetched. The first tests call plain functions and compare results,
 * with a Testserver sending fixed bytes where a connection is needed. The later ones use the
 * fixture Ablage, which points the environment variables into a temporary folder, and Aktionen,
 * which adds fake programs through PATH. An action gets an Aktionsumgebung whose callbacks append
 * to vectors, while the fake programs leave their arguments in a file or a pipe. Environment and
 * umask are process-wide, so they are set before the action runs and put back afterwards.
 */
#include "app/downloads.hpp"

#include "app/tests/test_hilfen.hpp"
#include "kadu-server/download.hpp"
#include "testhilfen/auslassung.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <memory>

namespace {

namespace fs = std::filesystem;
using app_test::skript;
using app_test::Testserver;
using app_test::Umgebung;
using testhilfen::lies;

// The bytes move into the returned callable, which therefore owns them for as long as the server
// uses it. The request is ignored, so one server can answer several actions with the same
// response.
Testserver::Antwort antwortet(std::string bytes) {
  return [bytes = std::move(bytes)](int fd, const std::string&) { Testserver::sende(fd, bytes); };
}

// The head ends at the first blank line, and later blank lines stay in the body. The byte FF is
// not valid UTF-8: in the head it comes back as the replacement character EF BF BD, in the body it
// is left as it is.
TEST(LokalAbrufen, AnfrageUndAufteilung) {
  Testserver server(antwortet("HTTP/1.0 200 OK\r\nX: \xff\r\n\r\nKoerper\r\n\r\n\xff"));
  auto antwort = app::lokal_abrufen(server.port(), "/urkunden/pdf/typ/x?a=1");
  ASSERT_TRUE(antwort) << antwort.error();
  // Compared byte for byte: path and query go out unchanged, and Host carries the port.
  EXPECT_EQ(server.letzte_anfrage(), "GET /urkunden/pdf/typ/x?a=1 HTTP/1.0\r\nHost: 127.0.0.1:" +
                                         std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(antwort->kopf, "HTTP/1.0 200 OK\r\nX: \xef\xbf\xbd");
  EXPECT_EQ(antwort->koerper, "Koerper\r\n\r\n\xff");
}

TEST(LokalAbrufen, Fehlertexte) {
  {
    // The last header line is ended, but the blank line after it is absent, so there is no place
    // to split head from body.
    Testserver ohne_leerzeile(antwortet("HTTP/1.0 200 OK\r\nX: y\r\n"));
    EXPECT_EQ(app::lokal_abrufen(ohne_leerzeile.port(), "/").error(), "ungueltige Antwort des Servers");
  }
  std::uint16_t frei = 0;
  {
    // The port must be read while the server lives. When the block ends the server is gone and
    // nothing listens on that port, which yields the refused connection below.
    Testserver weg(antwortet(""));
    frei = weg.port();
  }
  EXPECT_EQ(app::lokal_abrufen(frei, "/").error(), "Server nicht erreichbar: Connection refused");

  // Ein Server, der erst antwortet, wenn der Abruf aufgegeben hat.
  std::promise<void> aufgegeben;
  // The lambda holds a copy of the future. A shared_future can be copied along with the lambda, a
  // plain future could only be moved.
  auto signal = aufgegeben.get_future().share();
  Testserver langsam([signal](int fd, const std::string&) {
    signal.wait();
    Testserver::sende(fd, "HTTP/1.0 200 OK\r\n\r\n");
  });
  // The handler is still waiting when the 200 ms run out, so the read ends with the system's
  // timeout text. The promise is fulfilled right after the call and before langsam is destroyed;
  // without that the handler would wait for ever.
  const auto antwort = app::lokal_abrufen(langsam.port(), "/", std::chrono::milliseconds(200));
  aufgegeben.set_value();
  EXPECT_EQ(antwort.error(), "Resource temporarily unavailable");
}

TEST(LokalAbrufen, StatusUndPdf) {
  struct Fall {
    std::string kopf;
    bool ok;
    bool pdf;
  };
  // Header names and the media type are matched without regard to case. In the 302 case the 200
  // stands in another header and does not count, and the PDF type alone is not enough without a
  // good status. The 2000 case pins that a status merely starting with 200 is accepted too.
  const Fall faelle[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/pdf", true, true},
      {"HTTP/1.1 200 OK\r\ncontent-type: APPLICATION/PDF", true, true},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/csv", true, false},
      {"HTTP/1.1 302 Found\r\nContent-Type: application/pdf\r\nX: 200", false, false},
      {"HTTP/1.1 2000 Komisch\r\nContent-Type: application/pdf", true, true},
  };
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.kopf);
    const app::LokaleAntwort antwort{fall.kopf, ""};
    EXPECT_EQ(app::status_ok(antwort), fall.ok);
    EXPECT_EQ(app::ist_pdf(antwort), fall.pdf);
  }
}

// Each head is paired with the name expected from it, where nullopt means that no usable name was
// found.
TEST(Dateiname, AusDerAntwort) {
  // The name is cleaned after decoding. For example a%2Fb%5Cc%3Ad%00e decodes to slash, backslash,
  // colon and a zero byte, each of which becomes an underscore. "../x.pdf" turns into "_x.pdf"
  // because leading dots go as well. " . . " loses its outer blanks and then the leading dot,
  // leaving " ."; " .. " has nothing left and gives no name. A cut-off escape such as %4 at the
  // end stays as text, whereas %zz rejects the name.
  const std::pair<std::string, std::optional<std::string>> faelle[] = {
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"urkunde_Muller.pdf\"; "
       "filename*=UTF-8''urkunde_M%C3%BCller_J%C3%BCrgen.pdf\r\nX: y",
       "urkunde_Müller_Jürgen.pdf"},
      {"HTTP/1.1 200 OK\r\nCONTENT-DISPOSITION: attachment; filename=\"mit blank.csv\"", "mit blank.csv"},
      {"HTTP/1.1 200 OK\ncontent-disposition: attachment ;filename =  \"a.csv\"  ; x=y\nZ: w", "a.csv"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; FileName=a.pdf;", "a.pdf"},
      // Ein Quoted-String ist ein Wert: ";" und "filename*=" darin sind Teil des Namens.
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a; filename*=UTF-8''b.pdf\"",
       "a; filename*=UTF-8''b.pdf"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"x\\\"y\\\\z.pdf\"", "x\"y_z.pdf"},
      // filename* gilt vor filename, auch dahinter; einen anderen Zeichensatz versteht nur filename.
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename*=UTF-8''b%C3%A4.pdf; filename=a.pdf", "bä.pdf"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a.pdf; filename*=ISO-8859-1''b%E4.pdf", "a.pdf"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a.pdf; filename*=b.pdf", "a.pdf"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a.pdf; filename=b.pdf", "a.pdf"},
      // Anders gebaut: kein Name.
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a.pdf", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"\"a.csv\"\"", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a b.pdf", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment filename=a.pdf", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: ; filename=a.pdf", std::nullopt},
      // Ungueltige Hex-Ziffern oder kein UTF-8: kein Name, und filename= zaehlt dann nicht.
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a.pdf\"; filename*=UTF-8''a%zz.pdf", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"a.pdf\"; filename*=UTF-8''a%FF.pdf", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename*=UTF-8''a.pdf%4", "a.pdf%4"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename*=utf-8'de'klein.pdf", "klein.pdf"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"../x.pdf\"", "_x.pdf"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename*=UTF-8''a%2Fb%5Cc%3Ad%00e", "a_b_c_d_e"},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\" . . \"", " ."},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\" .. \"", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=...", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Disposition: inline", std::nullopt},
      {"HTTP/1.1 200 OK\r\nX-Content-Disposition: attachment; filename=a.pdf", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/pdf", std::nullopt},
  };
  for (const auto& [kopf, name] : faelle) EXPECT_EQ(app::dateiname_aus_antwort(kopf), name) << kopf;
}

// Was der eigene Server als Content-Disposition schreibt, liest das Fenster als denselben Namen.
TEST(Dateiname, RundreiseMitDemServer) {
  // Left the name given to the server, right the name read back. Quotes, semicolons and a forged
  // "filename=" inside the name must not end the value early. Only the backslash changes, since
  // reading replaces it with an underscore.
  const std::pair<std::string, std::string> namen[] = {
      {"Urkunden-5a.pdf", "Urkunden-5a.pdf"},
      {"Urkunden Klasse 5a.pdf", "Urkunden Klasse 5a.pdf"},
      {"Ehrenurkunde Müller.pdf", "Ehrenurkunde Müller.pdf"},
      {"a\"b;c.csv", "a\"b;c.csv"},
      {"x; filename*=UTF-8''y.pdf", "x; filename*=UTF-8''y.pdf"},
      {"ß\"; filename=z.pdf", "ß\"; filename=z.pdf"},
      {"a\\b.pdf", "a_b.pdf"},
  };
  for (const auto& [name, gelesen] : namen) {
    SCOPED_TRACE(name);
    // The status line and the header name are put in front because dateiname_aus_antwort expects a
    // whole response head, not just the header value.
    const std::string kopf = "HTTP/1.1 200 OK\r\nContent-Disposition: " + kadu_server::inhalt_disposition(name);
    EXPECT_EQ(app::dateiname_aus_antwort(kopf), gelesen) << kopf;
  }
}

TEST(Dateiname, NavigationsskriptMaskiert) {
  EXPECT_EQ(app::navigationsskript("/urkunden/pdf/typ/a?b=\"c\"\\d\n\x01"),
            "window.location.href = \"/urkunden/pdf/typ/a?b=\\\"c\\\"\\\\d\\n\\u0001\";");
}

// Gives each test its own home, temporary and runtime folder below ordner(), so that no test
// touches the real ones. The variables are held by Umgebung objects and last as long as those do.
// USERPROFILE is cleared, because it would otherwise step in when a test takes HOME away.
class Ablage : public testhilfen::TempOrdner {
 protected:
  void SetUp() override {
    // The base class goes first, since the lines below already use ordner().
    TempOrdner::SetUp();
    heim_ = std::make_unique<Umgebung>("HOME", ordner().c_str());
    profil_ = std::make_unique<Umgebung>("USERPROFILE", nullptr);
    tmp_ = std::make_unique<Umgebung>("TMPDIR", (ordner() / "tmp").c_str());
    fs::create_directories(ordner() / "tmp");
    fs::create_directories(ordner() / "laufzeit");
    // Sets mode 0700 regardless of the umask, as the XDG specification demands of a runtime
    // folder.
    fs::permissions(ordner() / "laufzeit", fs::perms::owner_all);
    laufzeit_ = std::make_unique<Umgebung>("XDG_RUNTIME_DIR", (ordner() / "laufzeit").c_str());
  }
  void TearDown() override {
    // Released in reverse order and before the base class, so the variables stop pointing into the
    // folder before it is torn down.
    laufzeit_.reset();
    tmp_.reset();
    profil_.reset();
    heim_.reset();
    TempOrdner::TearDown();
  }

 private:
  std::unique_ptr<Umgebung> heim_, profil_, tmp_, laufzeit_;
};

// Die Rechte eines Eintrags ohne Typbits.
unsigned modus(const fs::path& pfad) {
  // lstat looks at the entry itself, so a link would not pass with the rights of its target. The
  // mask 07777 keeps setuid, setgid and sticky, and a comparison with 0700 fails if one of them is
  // set. If lstat fails, the zeroed structure gives 0.
  struct stat st {};
  EXPECT_EQ(::lstat(pfad.c_str(), &st), 0) << pfad;
  return st.st_mode & 07777;
}

TEST_F(Ablage, DownloadOrdner) {
  // Ohne "Downloads" der Heimordner, nie der gemeinsame temporaere Ordner.
  EXPECT_EQ(app::download_ordner(), ordner());
  // A plain file with that name does not count as the folder, so the home folder is still the
  // answer.
  testhilfen::schreibe(ordner() / "Downloads", "keine Ordner");
  EXPECT_EQ(app::download_ordner(), ordner());
  fs::remove(ordner() / "Downloads");
  fs::create_directories(ordner() / "Downloads");
  EXPECT_EQ(app::download_ordner(), ordner() / "Downloads");
  {
    // The fixture has already cleared USERPROFILE, so without HOME no home folder is known and the
    // result is empty. Once USERPROFILE is set, it takes the place of HOME and "Downloads" below
    // it is found.
    Umgebung ohne_heim("HOME", nullptr);
    EXPECT_EQ(app::download_ordner(), std::nullopt);
    Umgebung profil("USERPROFILE", ordner().c_str());
    EXPECT_EQ(app::download_ordner(), ordner() / "Downloads");
  }
}

TEST_F(Ablage, OeffnungsordnerNurFuerDenBenutzer) {
  const fs::path unter_laufzeit = ordner() / "laufzeit" / "kadu-tool";
  EXPECT_EQ(app::oeffnungsordner(), unter_laufzeit);
  EXPECT_EQ(modus(unter_laufzeit), 0700u);
  // Ohne (oder mit relativem) XDG_RUNTIME_DIR ein eigener Ordner im temporaeren Ordner.
  const fs::path im_tmp = ordner() / "tmp" / ("kadu-tool-" + std::to_string(::getuid()));
  // The cast gives both list entries the type const char*; a bare nullptr next to a string literal
  // would leave the type undeducible. The second round meets the folder made by the first, so this
  // also shows that an existing folder of the user's own is accepted.
  for (const char* wert : {static_cast<const char*>(nullptr), "laufzeit"}) {
    Umgebung laufzeit("XDG_RUNTIME_DIR", wert);
    EXPECT_EQ(app::oeffnungsordner(), im_tmp);
    EXPECT_EQ(modus(im_tmp), 0700u);
  }
  // Ein Verweis, den ein anderer dort hinlegt, wird nicht benutzt.
  fs::remove(im_tmp);
  // The link points to a folder that exists, so the refusal comes from the link itself and not
  // from a missing target.
  fs::create_directories(ordner() / "fremd");
  fs::create_directory_symlink(ordner() / "fremd", im_tmp);
  {
    Umgebung laufzeit("XDG_RUNTIME_DIR", nullptr);
    EXPECT_FALSE(app::oeffnungsordner());
  }
  // Beim Start weg, was ein frueherer Lauf ablegte.
  testhilfen::schreibe(unter_laufzeit / "urkunde.pdf", "%PDF");
  // A subfolder lies next to the file because clearing has to remove both, while the private
  // folder itself stays.
  fs::create_directories(unter_laufzeit / "alt");
  app::leere_oeffnungsordner();
  EXPECT_TRUE(testhilfen::dateinamen(unter_laufzeit).empty());
  EXPECT_TRUE(fs::is_directory(unter_laufzeit));
}

TEST_F(Ablage, FreierDateiname) {
  EXPECT_EQ(app::freier_dateiname(ordner(), "S.pdf"), ordner() / "S.pdf");
  testhilfen::schreibe(ordner() / "S.pdf", "");
  testhilfen::schreibe(ordner() / "S (2).pdf", "");
  EXPECT_EQ(app::freier_dateiname(ordner(), "S.pdf"), ordner() / "S (3).pdf");
  testhilfen::schreibe(ordner() / "download", "");
  EXPECT_EQ(app::freier_dateiname(ordner(), "download"), ordner() / "download (2)");
  testhilfen::schreibe(ordner() / "a.b.c", "");
  EXPECT_EQ(app::freier_dateiname(ordner(), "a.b.c"), ordner() / "a.b (2).c");
}

// Die Aktionen gegen einen nachgestellten lokalen Server, mit falschem zenity und
// xdg-open vorn im PATH. xdg-open wird nicht abgewartet: es schreibt in ein Rohr,
// auf das der Test liest.
class Aktionen : public Ablage {
 protected:
  void SetUp() override {
    Ablage::SetUp();
    bin_ = ordner() / "bin";
    fs::create_directories(bin_);
    fs::create_directories(ordner() / "Downloads");
    // Nur die falschen Programme: ein echtes zenity darf nicht antworten.
    pfad_ = std::make_unique<Umgebung>("PATH", bin_.c_str());
    ASSERT_EQ(::mkfifo((ordner() / "xdg-rohr").c_str(), 0600), 0);
    // Writes its arguments to the pipe, one per line. Opening a pipe for writing blocks until
    // someone opens it for reading, so the script waits for the test and no output is lost if the
    // test starts reading late.
    skript(bin_ / "xdg-open", "printf '%s\\n' \"$@\" > '" + (ordner() / "xdg-rohr").string() + "'\n");
  }
  void TearDown() override {
    // Ein xdg-open, auf das kein Test mehr liest, kommt so aus seinem Warten frei.
    const int rohr = ::open((ordner() / "xdg-rohr").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // With O_NONBLOCK the open returns at once even if no xdg-open was started, so this cannot
    // hang. It has to happen while the folder with the pipe still exists, that is before
    // Ablage::TearDown.
    if (rohr >= 0) ::close(rohr);
    pfad_.reset();
    Ablage::TearDown();
  }

  // Builds the surroundings of an action. The callbacks capture this and fill the vectors below,
  // so the result must not outlive the fixture. Port 0 serves for the calls that work on a web
  // view download and are given no server.
  app::Aktionsumgebung umgebung(std::uint16_t port = 0) {
    return {.port = port,
            .navigiere_hauptfenster = [this](const std::string& z) { navigiert_.push_back(z); },
            .melde = [this](const std::string& z) { gemeldet_.push_back(z); },
            .zeige_fehler = [this](const std::string& was, const std::string& grund) { gezeigt_.emplace_back(was, grund); },
            .lesefrist = std::chrono::seconds(30)};
  }
  app::Aktionsumgebung umgebung(const Testserver& server) { return umgebung(server.port()); }

  // Was xdg-open bekam; wartet auf den Prozess (hoechstens eine Minute, sonst leer).
  std::string xdg_open_argumente() {
    // The non-blocking open returns before the script has opened its end, and poll then does the
    // waiting. Output may arrive in pieces and is joined until read returns 0, which means the
    // script has closed the pipe. If 60 seconds pass without an event the loop ends with what was
    // read so far.
    const int fd = ::open((ordner() / "xdg-rohr").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string text;
    pollfd p{fd, POLLIN, 0};
    char puffer[4096];
    while (::poll(&p, 1, 60000) > 0) {
      const ssize_t n = ::read(fd, puffer, sizeof puffer);
      if (n <= 0) break;
      text.append(puffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
  }

  // Puts a fake zenity in place that records its arguments and prints ausgabe. The text is used as
  // a printf format, so "\\r\\n" written in C++ arrives as a real line end, and it must contain
  // neither a percent sign nor a single quote. The script exits with 1 even when it prints a path;
  // the tests still expect the file to be saved, so the output decides.
  void zenity(const std::string& ausgabe) {
    skript(bin_ / "zenity", "printf '%s\\n' \"$@\" > '" + (ordner() / "zenity-argumente").string() + "'\nprintf '" +
                                ausgabe + "'\nexit 1\n");
  }

  fs::path bin_;
  // Targets sent to the main window. The callbacks only append, so a test with several rounds
  // clears the vectors itself or expects the sum.
  std::vector<std::string> navigiert_;
  std::vector<std::string> gemeldet_;
  std::vector<std::pair<std::string, std::string>> gezeigt_;  // im Fenster: was, warum

 private:
  std::unique_ptr<Umgebung> pfad_;
};

// Die Dateierstellungsmaske einer gewoehnlichen Sitzung, solange der Test laeuft:
// Dateien, die das Programm offen anlegte, waeren fuer alle lesbar (0644).
class Maske {
 public:
  // umask returns the old mask while setting the new one, and the destructor puts it back so that
  // later tests are not affected.
  explicit Maske(mode_t maske) : vorher_(::umask(maske)) {}
  // Copying is forbidden because every copy would restore the old mask at its own end, possibly
  // while another still relies on the new one.
  Maske(const Maske&) = delete;
  Maske& operator=(const Maske&) = delete;
  ~Maske() { ::umask(vorher_); }

 private:
  mode_t vorher_;
};

// Carries a plain and an encoded name; the tests expect the encoded one with its umlauts. The text
// ends with the blank line, so a body can be appended directly.
const std::string PdfKopf =
    "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
    "filename=\"urkunde_Muller_Jurgen.pdf\"; filename*=UTF-8''urkunde_M%C3%BCller_J%C3%BCrgen.pdf\r\n\r\n";

// Der Betrachter (hier sein Ersatz) bekommt eine Datei nur fuer den Benutzer in einem
// Ordner nur fuer ihn, auch wenn es "Downloads" gibt; dort und im temporaeren Ordner bleibt nichts.
TEST_F(Aktionen, PdfPrivatGespeichertUndGeoeffnet) {
  // PATH nennt nur die falschen Programme: stat mit vollem Pfad.
  skript(bin_ / "xdg-open",
         "/usr/bin/stat -c '%a %n' \"${1%/*}\" \"$1\" > '" + (ordner() / "xdg-rohr").string() + "'\n");
  Testserver server(antwortet(PdfKopf + "%PDF-1.4 Inhalt"));
  const fs::path privat = ordner() / "laufzeit" / "kadu-tool";
  const fs::path erste = privat / "urkunde_Müller_Jürgen.pdf";
  const fs::path zweite = privat / "urkunde_Müller_Jürgen (2).pdf";
  app::oeffne_pdf(umgebung(server), "/urkunden/pdf/schueler/7");
  EXPECT_EQ(xdg_open_argumente(), "700 " + privat.string() + "\n600 " + erste.string() + "\n");
  // The first file is still there, so the second fetch gets "(2)" and both keep their content. The
  // pipe was emptied in between, which keeps the output of the two runs apart.
  app::oeffne_pdf(umgebung(server), "/urkunden/pdf/schueler/7");
  EXPECT_EQ(xdg_open_argumente(), "700 " + privat.string() + "\n600 " + zweite.string() + "\n");
  EXPECT_EQ(lies(erste), "%PDF-1.4 Inhalt");
  EXPECT_EQ(lies(zweite), "%PDF-1.4 Inhalt");
  EXPECT_TRUE(testhilfen::dateinamen(ordner() / "Downloads").empty());
  EXPECT_TRUE(testhilfen::dateinamen(ordner() / "tmp").empty());
  // The message part is only evaluated when the check fails, so element 0 exists whenever it is
  // read.
  EXPECT_TRUE(gemeldet_.empty()) << gemeldet_[0];
  EXPECT_TRUE(navigiert_.empty());
}

TEST_F(Aktionen, PdfNieUeberEinenVorhandenenEintragUndImmerMitEndung) {
  // Ein Verweis ins Leere unter dem Namen "existiert" nicht, wird aber weder verfolgt noch ersetzt.
  const fs::path privat = ordner() / "laufzeit" / "kadu-tool";
  // Creates the private folder, which has to be there before the link can be placed in it.
  ASSERT_TRUE(app::oeffnungsordner());
  const fs::path fremd = ordner() / "fremd.sh";
  fs::create_symlink(fremd, privat / "bericht.pdf");
  Testserver server(antwortet(
      "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=bericht\r\n\r\nX"));
  app::oeffne_pdf(umgebung(server), "/urkunden/probedruck/ehrenurkunde");
  // "bericht" has no extension and gets ".pdf". That name is held by the link, so the file becomes
  // "(2)" and the next one "(3)".
  EXPECT_EQ(xdg_open_argumente(), (privat / "bericht (2).pdf").string() + "\n");
  app::oeffne_pdf(umgebung(server), "/urkunden/probedruck/ehrenurkunde");
  EXPECT_EQ(xdg_open_argumente(), (privat / "bericht (3).pdf").string() + "\n");
  EXPECT_FALSE(fs::exists(fremd));
  EXPECT_TRUE(fs::is_symlink(privat / "bericht.pdf"));
}

TEST_F(Aktionen, PdfZeigtDasZielImFensterWennEsKeinesIst) {
  // Each response lacks one thing that opening needs: a good status, a file name, or the PDF type.
  // The main window then goes to the target that was asked for, query included, and not to the
  // Location of the redirect.
  const std::string faelle[] = {
      "HTTP/1.1 302 Found\r\nLocation: /urkunden\r\nContent-Type: application/pdf\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n\r\n%PDF",
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\n<p>",
  };
  for (const std::string& antwort : faelle) {
    SCOPED_TRACE(antwort);
    navigiert_.clear();
    Testserver server(antwortet(antwort));
    app::oeffne_pdf(umgebung(server), "/urkunden/pdf/typ/leer?x=1");
    EXPECT_EQ(navigiert_, std::vector<std::string>{"/urkunden/pdf/typ/leer?x=1"});
  }
  EXPECT_TRUE(testhilfen::dateinamen(ordner() / "Downloads").empty());
  EXPECT_TRUE(gemeldet_.empty());
}

TEST_F(Aktionen, PdfFehlerAufStandardfehler) {
  std::uint16_t frei = 0;
  {
    Testserver weg(antwortet(""));
    frei = weg.port();
  }
  app::oeffne_pdf(umgebung(frei), "/urkunden/pdf/schueler/1");
  // The message joins the action's own text and the error of lokal_abrufen. A failed fetch is only
  // reported through melde; nothing is shown in the window.
  EXPECT_EQ(gemeldet_, std::vector<std::string>{
                           "PDF konnte nicht gespeichert werden: Server nicht erreichbar: Connection refused"});
  EXPECT_TRUE(gezeigt_.empty());
}

// Ein Ordner zum Oeffnen, der nicht allein dem Benutzer gehoert, bekommt nichts; das
// Fenster sagt, warum (sonst geschaehe auf den Klick hin nichts Sichtbares).
TEST_F(Aktionen, AbgelehnterOeffnungsordnerImFensterGemeldet) {
  const fs::path privat = ordner() / "laufzeit" / "kadu-tool";
  const fs::path anderswo = ordner() / "anderswo";
  // anlegen puts the unsuitable entry in the place of the private folder, and grund is the reason
  // expected in both the message and the window.
  struct Fall {
    const char* name;
    std::function<void()> anlegen;
    std::string grund;
  };
  const Fall faelle[] = {
      {"Verweis", [&] { fs::create_directory_symlink(anderswo, privat); },
       "Der Ordner " + privat.string() + " ist ein Verweis auf einen anderen Ort"},
      {"Datei", [&] { testhilfen::schreibe(privat, "kein Ordner"); }, privat.string() + " ist kein Ordner"},
      {"fremder Ordner",
       [&] {
         // The mode is set to 0700 before the owner changes, so the owner is the only thing that
         // can be wrong. The ASSERT leaves just the lambda, not the test.
         fs::create_directory(privat);
         fs::permissions(privat, fs::perms::owner_all);
         ASSERT_EQ(::chown(privat.c_str(), 65534, 65534), 0);
       },
       "Der Ordner " + privat.string() + " gehört einem anderen Benutzer"},
  };
  Testserver server(antwortet(PdfKopf + "%PDF"));
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // Giving a folder to another user needs root. The case stands last in the table, so the other
    // two have already run when it is skipped.
    if (std::string_view(fall.name) == "fremder Ordner" && ::geteuid() != 0) {
      KADU_AUSLASSEN("einen Ordner eines anderen Benutzers legt nur root an");
    }
    fs::create_directories(anderswo);
    fall.anlegen();
    gemeldet_.clear();
    gezeigt_.clear();
    app::oeffne_pdf(umgebung(server), "/urkunden/pdf/schueler/1");
    EXPECT_EQ(gemeldet_, std::vector<std::string>{"PDF konnte nicht gespeichert werden: " + fall.grund});
    // The window gets the action and the reason as two texts, melde gets them joined by a colon.
    EXPECT_EQ(gezeigt_, (std::vector<std::pair<std::string, std::string>>{
                            {"PDF konnte nicht gespeichert werden", fall.grund}}));
    // Auch ein Download ohne Heimordner und einer der Webansicht landen dort nicht.
    {
      // With HOME gone and USERPROFILE cleared by the fixture, the download has only the private
      // folder left, and that one is refused.
      Umgebung ohne_heim("HOME", nullptr);
      Testserver datei(antwortet("HTTP/1.1 200 OK\r\n\r\nBericht"));
      app::speichere_datei(umgebung(datei), "/fehlerprotokoll/herunterladen");
    }
    EXPECT_EQ(app::webdownload_ziel(umgebung()), std::nullopt);
    // One entry each from the PDF, the download without a home folder and the web view download,
    // all with the same reason.
    EXPECT_EQ(gezeigt_.size(), 3u);
    for (const auto& [was, grund] : gezeigt_) EXPECT_EQ(grund, fall.grund) << was;
    EXPECT_TRUE(testhilfen::dateinamen(anderswo).empty());
    EXPECT_TRUE(testhilfen::dateinamen(ordner() / "Downloads").empty());
    // remove_all on a link removes the link and not what it points to, so anderswo is removed
    // separately. Both must be gone before the next case creates its entry.
    fs::remove_all(privat);
    fs::remove_all(anderswo);
  }
}

TEST_F(Aktionen, DownloadUeberDenSpeicherdialog) {
  const Maske maske(022);
  Testserver server(antwortet(
      "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=ergebnisbericht.csv\r\n\r\n"
      "a;b\r\n"));
  const fs::path ziel = ordner() / "gewählt.csv";
  // Die ersetzte Datei war fuer alle lesbar; die neue ist es nicht.
  testhilfen::schreibe(ziel, "alt und laenger");
  fs::permissions(ziel, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The path is followed by a carriage return and a line feed. Both must be cut off, or the file
  // would be created under a name ending in them.
  zenity(ziel.string() + "\\r\\n");
  app::speichere_datei(umgebung(server), "/ergebnisbericht/export.csv");
  EXPECT_EQ(lies(ordner() / "zenity-argumente"),
            "--file-selection\n--save\n--confirm-overwrite\n--filename=" +
                (ordner() / "Downloads" / "ergebnisbericht.csv").string() + "\n");
  // The old content has 15 characters and the new one 5 bytes, so equality also shows that no
  // remainder of the old file is left behind.
  EXPECT_EQ(lies(ziel), "a;b\r\n");
  EXPECT_EQ(modus(ziel), 0600u);
  const fs::path neu = ordner() / "neu.csv";
  zenity(neu.string());
  app::speichere_datei(umgebung(server), "/ergebnisbericht/export.csv");
  EXPECT_EQ(lies(neu), "a;b\r\n");
  EXPECT_EQ(modus(neu), 0600u);

  // An answer that holds only a line end leaves no path. Nothing is written, reported or navigated
  // to, and the existing file keeps its content.
  zenity("\\n");  // abgebrochen
  testhilfen::schreibe(ziel, "bleibt");
  app::speichere_datei(umgebung(server), "/ergebnisbericht/export.csv");
  EXPECT_EQ(lies(ziel), "bleibt");
  EXPECT_TRUE(testhilfen::dateinamen(ordner() / "Downloads").empty());
  EXPECT_TRUE(gemeldet_.empty());
  EXPECT_TRUE(navigiert_.empty());
}

TEST_F(Aktionen, DownloadOhneZenityUnterFreiemNamen) {
  const Maske maske(022);
  // Without a Content-Disposition header the file is called "download". That name is already taken
  // in "Downloads", which leads to "download (2)".
  Testserver server(antwortet("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nBericht"));
  testhilfen::schreibe(ordner() / "Downloads" / "download", "alt");
  app::speichere_datei(umgebung(server), "/fehlerprotokoll/herunterladen");
  // The missing dialog is reported, yet the download goes on and is stored without asking.
  EXPECT_EQ(gemeldet_, std::vector<std::string>{"Dateiauswahldialog nicht verfuegbar: No such file or directory"});
  EXPECT_EQ(lies(ordner() / "Downloads" / "download"), "alt");
  EXPECT_EQ(lies(ordner() / "Downloads" / "download (2)"), "Bericht");
  EXPECT_EQ(modus(ordner() / "Downloads" / "download (2)"), 0600u);

  // Ohne Heimordner in den Ordner nur fuer den Benutzer, nie in den temporaeren.
  Umgebung ohne_heim("HOME", nullptr);
  // The private folder holds no "download" yet, so the name is used without a number here.
  app::speichere_datei(umgebung(server), "/fehlerprotokoll/herunterladen");
  const fs::path privat = ordner() / "laufzeit" / "kadu-tool" / "download";
  EXPECT_EQ(lies(privat), "Bericht");
  EXPECT_EQ(modus(privat), 0600u);
  EXPECT_TRUE(testhilfen::dateinamen(ordner() / "tmp").empty());
}

TEST_F(Aktionen, DownloadFehlerUndFremderStatus) {
  Testserver nicht_da(antwortet("HTTP/1.1 404 Not Found\r\nContent-Disposition: attachment; filename=x\r\n\r\n"));
  // A status other than 200 does not store anything, even though the response names a file. The
  // window opens the address instead, query included.
  app::speichere_datei(umgebung(nicht_da), "/ergebnisbericht/export.xlsx?a=b");
  EXPECT_EQ(navigiert_, std::vector<std::string>{"/ergebnisbericht/export.xlsx?a=b"});

  Testserver kaputt(antwortet("HTTP/1.1 200 OK\r\n"));
  app::speichere_datei(umgebung(kaputt), "/ergebnisbericht/export.xlsx");
  Testserver gut(antwortet("HTTP/1.1 200 OK\r\n\r\nx"));
  // The chosen folder does not exist, so the fetch succeeds and only creating the file fails.
  zenity((ordner() / "fehlt" / "x.xlsx").string());
  app::speichere_datei(umgebung(gut), "/ergebnisbericht/export.xlsx");
  // The vectors were not cleared, so they hold the results of all three actions in order. The
  // failed fetch appears only here, the failed save here and in the window, where the path stands
  // before the reason instead of in brackets.
  EXPECT_EQ(gemeldet_, (std::vector<std::string>{
                           "Datei konnte nicht geholt werden: ungueltige Antwort des Servers",
                           "Datei konnte nicht gespeichert werden (" + (ordner() / "fehlt" / "x.xlsx").string() +
                               "): No such file or directory",
                       }));
  EXPECT_EQ(gezeigt_, (std::vector<std::pair<std::string, std::string>>{
                          {"Datei konnte nicht gespeichert werden",
                           (ordner() / "fehlt" / "x.xlsx").string() + ": No such file or directory"}}));
}

// Was die Webansicht selbst laedt (Schluesseldatei, Archiv), schreibt sie in einen
// eigenen Ordner nur fuer den Benutzer; danach geht es den Weg jedes Downloads.
TEST_F(Aktionen, DownloadDerWebansichtGehtDenWegDesProgramms) {
  const Maske maske(022);
  const fs::path privat = ordner() / "laufzeit" / "kadu-tool";
  // Two targets are requested before either is finished. Each gets its own folder directly below
  // the private one, so downloads running side by side cannot collide.
  const auto erstes = app::webdownload_ziel(umgebung());
  const auto zweites = app::webdownload_ziel(umgebung());
  ASSERT_TRUE(erstes && zweites);
  EXPECT_NE(erstes->parent_path(), zweites->parent_path());
  EXPECT_EQ(erstes->parent_path().parent_path(), privat);
  EXPECT_EQ(modus(erstes->parent_path()), 0700u);
  // So legt die Webansicht ihre Datei an: offen, mit der Maske.
  testhilfen::schreibe(*erstes, "{\"verfahren\": \"x\"}");
  testhilfen::schreibe(*zweites, "PK");
  // Confirms the starting point: the file is readable for others at 0644 and shielded only by its
  // 0700 folder. The 0600 found later must therefore come from the takeover.
  ASSERT_EQ(modus(*erstes), 0644u);

  const fs::path ziel = ordner() / "schluessel.kadukey";
  zenity(ziel.string());
  // The suggested name is passed separately and need not match the name of the temporary file.
  // After the takeover the temporary folder is gone along with the file.
  app::uebernimm_webdownload(umgebung(), *erstes, "kadu-schluessel_2025-06-30_14-05-09.kadukey");
  EXPECT_EQ(lies(ordner() / "zenity-argumente"),
            "--file-selection\n--save\n--confirm-overwrite\n--filename=" +
                (ordner() / "Downloads" / "kadu-schluessel_2025-06-30_14-05-09.kadukey").string() + "\n");
  EXPECT_EQ(lies(ziel), "{\"verfahren\": \"x\"}");
  EXPECT_EQ(modus(ziel), 0600u);
  EXPECT_FALSE(fs::exists(erstes->parent_path()));

  // Ohne Dialog unter freiem Namen in "Downloads", ebenso nur fuer den Benutzer.
  fs::remove(bin_ / "zenity");
  // Without zenity the takeover follows the same fallback as an ordinary download. Afterwards the
  // private folder is empty, since both temporary folders have been removed.
  app::uebernimm_webdownload(umgebung(), *zweites, "kadu-backup_Sportfest.zip");
  const fs::path abgelegt = ordner() / "Downloads" / "kadu-backup_Sportfest.zip";
  EXPECT_EQ(lies(abgelegt), "PK");
  EXPECT_EQ(modus(abgelegt), 0600u);
  EXPECT_TRUE(testhilfen::dateinamen(privat).empty());

  // Ein abgebrochener Download hinterlaesst nichts; ein fremder Pfad wird nie entfernt.
  const auto drittes = app::webdownload_ziel(umgebung());
  ASSERT_TRUE(drittes);
  testhilfen::schreibe(*drittes, "halb");
  app::verwirf_webdownload(*drittes);
  EXPECT_TRUE(testhilfen::dateinamen(privat).empty());
  // This path lies outside the private folder, so the call leaves the finished file alone.
  app::verwirf_webdownload(ordner() / "Downloads" / "kadu-backup_Sportfest.zip");
  EXPECT_TRUE(fs::exists(abgelegt));
  EXPECT_TRUE(gezeigt_.empty());
}

}  // namespace
