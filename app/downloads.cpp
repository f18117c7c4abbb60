/*
 * Fetches a document over HTTP from the loopback address and either opens it as a PDF in the
 * desktop's viewer or stores it where the user wants it. Both paths read the whole answer into
 * memory and take the file name from its header; an answer they cannot use is handed to the main
 * window as a navigation instead. Files for the viewer go into a per-user directory under a free
 * name, while saving asks through zenity and falls back to a free name if that cannot run. A web
 * download first gets a temporary directory from webdownload_ziel and must then be ended with
 * uebernimm_webdownload or verwirf_webdownload. Failures go to the callbacks in Aktionsumgebung.
 */
#include "app/downloads.hpp"

#include "plattform/prozess/prozess.hpp"
#include "kadu-daten/grundlagen/json_text.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kadu-daten/grundlagen/dateien.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace app {

namespace fs = std::filesystem;

namespace {

std::string systemfehler(int nummer) { return std::system_category().message(nummer); }

// Owns the descriptor and closes it on every return path of lokal_abrufen. Copying is forbidden
// because two owners would close the same number twice; a negative value from a failed socket call
// is left alone.
class Sockel {
 public:
  explicit Sockel(int fd) : fd_(fd) {}
  Sockel(const Sockel&) = delete;
  Sockel& operator=(const Sockel&) = delete;
  ~Sockel() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string_view erste_zeile(std::string_view kopf) {
  std::string_view zeile = kopf.substr(0, kopf.find('\n'));
  if (zeile.ends_with('\r')) zeile.remove_suffix(1);
  return zeile;
}

// Ersetzt %XX durch das Byte; ungueltige Hex-Ziffern geben nichts.
std::optional<std::string> prozent_dekodiert(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must still lie inside the text. "%41" becomes "A", whereas the cut-off "%4" at
    // the end is kept literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto byte = textregeln::hex_byte(text, i + 1);
      if (!byte) return std::nullopt;
      bytes.push_back(static_cast<char>(*byte));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

using Parameter = std::vector<std::pair<std::string, std::string>>;

// Die Parameter von Content-Disposition nach RFC 6266 mit den Regeln von RFC 7230:
// der Typ als Token, dann je "; name=wert", der Wert ein Token oder ein Quoted-String
// (ein Wert, auch mit ";" oder "filename*=" darin; Backslash-Paare aufgeloest).
// Leerraum um ";" und "=" und ein ";" ohne Parameter sind erlaubt. Die Namen kommen
// klein geschrieben, von doppelten gilt der erste. Anders gebaut: nichts.
std::optional<Parameter> disposition_parameter(std::string_view wert) {
  // The single read position, shared by the helpers below. Each leaves it on the first character
  // it did not consume, so am_ende() has to be asked before wert[pos] is read.
  std::size_t pos = 0;
  const auto am_ende = [&] { return pos >= wert.size(); };
  const auto leerraum = [&] {
    while (!am_ende() && (wert[pos] == ' ' || wert[pos] == '\t')) ++pos;
  };
  const auto token = [&] {
    const std::size_t anfang = pos;
    while (!am_ende() && textregeln::ist_token_zeichen(wert[pos])) ++pos;
    return wert.substr(anfang, pos - anfang);
  };
  // Steuerzeichen ausser Tab stehen auch in Anfuehrungszeichen nicht.
  const auto steuerzeichen = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  };

  leerraum();
  // The type, such as "attachment", must be present, but its value makes no difference.
  if (token().empty()) return std::nullopt;
  Parameter parameter;
  for (;;) {
    leerraum();
    if (am_ende()) return parameter;
    if (wert[pos] != ';') return std::nullopt;
    ++pos;
    leerraum();
    // Steps over an empty parameter. In "a;;b=c" the second ";" stays unread and is consumed by
    // the next round.
    if (am_ende() || wert[pos] == ';') continue;
    const std::string name = textregeln::ascii_klein(token());
    leerraum();
    if (name.empty() || am_ende() || wert[pos] != '=') return std::nullopt;
    ++pos;
    leerraum();
    std::string inhalt;
    if (!am_ende() && wert[pos] == '"') {
      // Starts after the opening quote and runs to the closing one; a missing closing quote
      // discards the whole header. The input "a\"b;c" in quotes yields a"b;c as one value.
      for (++pos;; ++pos) {
        if (am_ende()) return std::nullopt;
        char c = wert[pos];
        if (c == '"') break;
        if (c == '\\') {
          if (++pos, am_ende()) return std::nullopt;
          c = wert[pos];
        }
        // Checked after the backslash is resolved, so an escaped control character is refused too.
        if (steuerzeichen(c)) return std::nullopt;
        inhalt += c;
      }
      ++pos;
    } else {
      inhalt = std::string(token());
      if (inhalt.empty()) return std::nullopt;
    }
    // A repeated name is dropped only after its value has been parsed, so a syntax error in it
    // still rejects the header.
    const bool doppelt =
        std::any_of(parameter.begin(), parameter.end(), [&](const auto& p) { return p.first == name; });
    if (!doppelt) parameter.emplace_back(name, std::move(inhalt));
  }
}

// The pointer refers into the given list and is valid only as long as that list lives unchanged.
const std::string* parameter_wert(const Parameter& parameter, std::string_view name) {
  for (const auto& [n, w] : parameter) {
    if (n == name) return &w;
  }
  return nullptr;
}

// Die prozentkodierten Bytes eines Werts nach RFC 8187 (Zeichensatz'Sprache'Bytes),
// wenn der Zeichensatz UTF-8 ist; einen anderen versteht das Programm nicht.
std::optional<std::string_view> utf8_bytes(std::string_view erweitert) {
  // In UTF-8'de'%C3%A4.pdf the quotes are at 5 and 8, so the bytes begin at 9. The language
  // between them is ignored and may be empty.
  const std::size_t erstes = erweitert.find('\'');
  if (erstes == std::string_view::npos) return std::nullopt;
  const std::size_t zweites = erweitert.find('\'', erstes + 1);
  if (zweites == std::string_view::npos || textregeln::ascii_klein(erweitert.substr(0, erstes)) != "utf-8") {
    return std::nullopt;
  }
  return erweitert.substr(zweites + 1);
}

std::optional<std::string> bereinigt(std::string name) {
  // Separators become "_" so that the name stays a single path component: "../a:b.pdf" turns into
  // ".._a_b.pdf" and, without the leading dots, "_a_b.pdf". A name made of dots alone leaves
  // nothing.
  for (char& c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
  }
  std::string_view rest = textregeln::trimme(name);
  while (rest.starts_with('.')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Der n-te Kandidat: n = 1 ist der Name selbst, danach "S (n).E".
fs::path kandidat(const fs::path& ordner, std::string_view name, int n) {
  if (n == 1) return ordner / std::string(name);
  // The last dot decides where the number goes: "bericht.v1.pdf" becomes "bericht.v1 (2).pdf" for
  // n = 2, and "liste" becomes "liste (2)".
  const std::size_t punkt = name.rfind('.');
  const std::string nummer = " (" + std::to_string(n) + ")";
  if (punkt == std::string_view::npos) return ordner / (std::string(name) + nummer);
  return ordner / (std::string(name.substr(0, punkt)) + nummer + std::string(name.substr(punkt)));
}

constexpr int HoechsteNummer = 99999;

// Follows links, so a link whose target is missing counts as not existing here; schreibe_neu
// catches that case when it opens the file.
bool existiert(const fs::path& pfad) {
  std::error_code f;
  return fs::exists(fs::status(pfad, f));
}

std::error_code schreibe_alles(int fd, std::string_view bytes) {
  // write may accept just part of the data or be interrupted by a signal, so the loop continues
  // with what is left.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Takes over the descriptor and closes it in any case. The first error is the one returned, and a
// partly written file is removed so that it cannot be mistaken for a complete one.
std::error_code schreibe_in(int fd, const fs::path& pfad, std::string_view bytes) {
  std::error_code f = schreibe_alles(fd, bytes);
  if (::close(fd) != 0 && !f) f = {errno, std::system_category()};
  if (f) ::unlink(pfad.c_str());
  return f;
}

// Carries the path that was tried last along with the error, because the caller does not know
// which number was reached.
struct Schreibfehler {
  fs::path pfad;
  std::error_code fehler;
};

// Legt die Datei unter dem ersten freien Namen neu an, nie ueber eine vorhandene
// (auch nicht ueber einen Verweis): wer zuerst kommt, behaelt den Namen, die naechste
// Aktion nimmt den naechsten.
// Nur der Benutzer liest sie (0600): Urkunden und Listen tragen Schuelerdaten.
std::expected<fs::path, Schreibfehler> schreibe_neu(const fs::path& ordner, std::string_view name, std::string_view bytes) {
  fs::path pfad;
  for (int n = 1; n <= HoechsteNummer; ++n) {
    pfad = kandidat(ordner, name, n);
    // Just a shortcut past names in use. The binding decision is O_EXCL in the open below, which
    // also refuses a link without a target; a name taken in between gives EEXIST and leads to the
    // next number.
    if (existiert(pfad)) continue;
    const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // Other errors, such as missing permission or a full disk, would hit the next name as well,
      // so the search ends here.
      return std::unexpected(Schreibfehler{pfad, {errno, std::system_category()}});
    }
    if (auto f = schreibe_in(fd, pfad, bytes)) return std::unexpected(Schreibfehler{pfad, f});
    return pfad;
  }
  return std::unexpected(Schreibfehler{pfad, std::make_error_code(std::errc::file_exists)});
}

// Ersetzt eine vorhandene Datei (der Dialog hat gefragt) durch eine neue: so gelten
// 0600 auch dann, wenn die alte fuer alle lesbar war, und ein Fehler laesst sie stehen.
std::error_code schreibe_ersetzend(const fs::path& pfad, std::string_view bytes) {
  auto geschrieben = kadu_daten::schreibe_atomar(pfad, bytes, kadu_daten::Dateirechte::Privat);
  if (geschrieben) return {};
  // A file error keeps its own code for the message; other kinds of failure have no system code
  // and are reported as a general I/O error.
  if (const auto* datei = std::get_if<kadu_daten::DateiFehler>(&geschrieben.error().variante())) return datei->code;
  return std::make_error_code(std::errc::io_error);
}

// Warum der Oeffnungsordner nicht gilt, fuer Menschen: privater_ordner lehnt einen
// Verweis, einen fremden Ordner und alles andere als einen Ordner ab.
std::string ablehnungsgrund(const fs::path& ordner, const kadu_daten::DatenFehler& fehler) {
  const auto* datei = std::get_if<kadu_daten::DateiFehler>(&fehler.variante());
  if (datei == nullptr) return ordner.string() + ": " + fehler.text();
  if (datei->code == std::errc::too_many_symbolic_link_levels) {
    return "Der Ordner " + ordner.string() + " ist ein Verweis auf einen anderen Ort";
  }
  if (datei->code == std::errc::operation_not_permitted) {
    return "Der Ordner " + ordner.string() + " gehört einem anderen Benutzer";
  }
  if (datei->code == std::errc::not_a_directory) return ordner.string() + " ist kein Ordner";
  return ordner.string() + ": " + datei->code.message();
}

// xdg-open bekommt nur Dateien, die wie PDFs heissen.
std::string mit_pdf_endung(std::string name) {
  // The comparison ignores case: "A.PDF" stays as it is, while "a.txt" becomes "a.txt.pdf".
  if (!textregeln::ascii_klein(name).ends_with(".pdf")) name += ".pdf";
  return name;
}

void melde(const Aktionsumgebung& umgebung, const std::string& zeile) {
  // The callback may be unset, in which case the line is dropped; navigiere treats its callback
  // the same way.
  if (umgebung.melde) umgebung.melde(zeile);
}

void navigiere(const Aktionsumgebung& umgebung, const std::string& ziel) {
  if (umgebung.navigiere_hauptfenster) umgebung.navigiere_hauptfenster(ziel);
}

constexpr std::string_view PdfNichtGespeichert = "PDF konnte nicht gespeichert werden";
constexpr std::string_view DateiNichtGespeichert = "Datei konnte nicht gespeichert werden";

// Eine Datei, die der Benutzer haben wollte, wurde nicht geschrieben: die Zeile fuer
// die Fehlerausgabe und dasselbe im Fenster, sonst sieht er nur, dass nichts geschieht.
void melde_nicht_gespeichert(const Aktionsumgebung& umgebung, std::string_view was, const std::string& zeile,
                             const std::string& grund) {
  melde(umgebung, zeile);
  if (umgebung.zeige_fehler) umgebung.zeige_fehler(std::string(was), grund);
}

// "Was: Grund" auf der Fehlerausgabe.
void melde_nicht_gespeichert(const Aktionsumgebung& umgebung, std::string_view was, const std::string& grund) {
  melde_nicht_gespeichert(umgebung, was, std::string(was) + ": " + grund, grund);
}

// "Was (Pfad): Fehler" auf der Fehlerausgabe, "Pfad: Fehler" im Fenster.
void melde_nicht_geschrieben(const Aktionsumgebung& umgebung, const fs::path& pfad, const std::error_code& fehler) {
  melde_nicht_gespeichert(umgebung, DateiNichtGespeichert,
                          std::string(DateiNichtGespeichert) + " (" + pfad.string() + "): " + fehler.message(),
                          pfad.string() + ": " + fehler.message());
}

// mkdtemp requires the six X at the end. verwirf_webdownload takes the part before the first X as
// its marker, so that part must not contain a capital X itself.
constexpr std::string_view Webdownloadordner = "download-XXXXXX";
constexpr std::string_view Webdownloaddatei = "inhalt";

}  // namespace

std::expected<LokaleAntwort, std::string> lokal_abrufen(std::uint16_t port, std::string_view ziel,
                                                        std::chrono::milliseconds lesefrist) {
  // SOCK_CLOEXEC keeps programs started meanwhile, such as the viewer or the dialog, from
  // inheriting the connection.
  Sockel s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return std::unexpected("Server nicht erreichbar: " + systemfehler(errno));
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  adresse.sin_port = htons(port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) {
    return std::unexpected("Server nicht erreichbar: " + systemfehler(errno));
  }
  const auto ms = lesefrist.count();
  // Splits the limit into seconds and microseconds: 2500 ms gives 2 and 500000. It applies to each
  // recv, not to the whole answer, and zero means waiting without limit.
  timeval frist{.tv_sec = static_cast<time_t>(ms / 1000), .tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000)};
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &frist, sizeof frist) != 0) {
    return std::unexpected(systemfehler(errno));
  }
  // With HTTP/1.0 and "Connection: close" the end of the connection marks the end of the answer,
  // so the read loop below needs neither Content-Length nor chunk handling.
  const std::string anfrage = "GET " + std::string(ziel) + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string_view rest = anfrage;
  while (!rest.empty()) {
    // Without MSG_NOSIGNAL, a connection closed by the server would raise SIGPIPE and could end
    // the program; this way it is an ordinary error.
    const ssize_t n = ::send(s.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemfehler(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string gelesen;
  char puffer[65536];
  while (true) {
    const ssize_t n = ::recv(s.fd(), puffer, sizeof puffer, 0);
    if (n == 0) break;
    // An expired read limit also arrives here, as an error, and whatever was read so far is
    // discarded.
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemfehler(errno));
    }
    gelesen.append(puffer, static_cast<std::size_t>(n));
  }
  // The first blank line separates head and body; the same bytes later in the body do no harm. The
  // head is made valid UTF-8 for text handling, while the body is passed on byte for byte.
  const std::size_t leerzeile = gelesen.find("\r\n\r\n");
  if (leerzeile == std::string::npos) return std::unexpected(std::string("ungueltige Antwort des Servers"));
  return LokaleAntwort{textregeln::utf8_ersetzt(std::string_view(gelesen).substr(0, leerzeile)),
                       gelesen.substr(leerzeile + 4)};
}

bool status_ok(const LokaleAntwort& antwort) { return erste_zeile(antwort.kopf).find(" 200") != std::string_view::npos; }

bool ist_pdf(const LokaleAntwort& antwort) {
  // Lowercased first, because header names and media types are not case-sensitive.
  return status_ok(antwort) && textregeln::ascii_klein(antwort.kopf).find("application/pdf") != std::string::npos;
}

std::optional<std::string> dateiname_aus_antwort(std::string_view kopf) {
  std::optional<std::string_view> zeile;
  while (!kopf.empty()) {
    const std::size_t ende = kopf.find('\n');
    std::string_view z = kopf.substr(0, ende);
    kopf = ende == std::string_view::npos ? std::string_view() : kopf.substr(ende + 1);
    if (z.ends_with('\r')) z.remove_suffix(1);
    // The first matching line wins and ends the search; later ones are not looked at.
    if (textregeln::ascii_klein(z).starts_with("content-disposition:")) {
      zeile = z;
      break;
    }
  }
  if (!zeile) return std::nullopt;

  auto parameter = disposition_parameter(zeile->substr(zeile->find(':') + 1));
  if (!parameter) return std::nullopt;
  // filename* geht vor; verstanden, aber mit ungueltigem %XX oder ohne UTF-8, gibt er
  // gar keinen Namen statt des Ersatzes aus filename.
  if (const std::string* erweitert = parameter_wert(*parameter, "filename*")) {
    // A value without both quotes or with another character set is not understood here and falls
    // through to the plain filename below.
    if (const auto kodiert = utf8_bytes(*erweitert)) {
      auto bytes = prozent_dekodiert(*kodiert);
      if (!bytes || !textregeln::ist_utf8(*bytes)) return std::nullopt;
      // Cleaned after decoding, so that an encoded separator is caught as well: "a%2Fb.pdf"
      // becomes "a_b.pdf".
      return bereinigt(std::move(*bytes));
    }
  }
  if (const std::string* schlicht = parameter_wert(*parameter, "filename")) return bereinigt(*schlicht);
  return std::nullopt;
}

std::optional<fs::path> download_ordner() {
  const char* heim = std::getenv("HOME");
  // USERPROFILE is consulted only if HOME does not exist. A HOME that is set but empty gives no
  // directory at all.
  if (heim == nullptr) heim = std::getenv("USERPROFILE");
  if (heim == nullptr || *heim == '\0') return std::nullopt;
  const fs::path downloads = fs::path(heim) / "Downloads";
  std::error_code f;
  // Without a "Downloads" directory, the home directory itself is the target.
  if (fs::is_directory(downloads, f)) return downloads;
  return fs::path(heim);
}

std::expected<fs::path, std::string> oeffnungsordner() {
  // XDG_RUNTIME_DIR gehoert nach seiner Festlegung allein dem Benutzer; ein relativer
  // Wert zaehlt nicht.
  const char* laufzeit = std::getenv("XDG_RUNTIME_DIR");
  fs::path ordner;
  std::error_code f;
  if (laufzeit != nullptr && laufzeit[0] == '/' && fs::is_directory(laufzeit, f)) {
    ordner = fs::path(laufzeit) / "kadu-tool";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path basis = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
    // The temporary directory is shared by all users, so the user number keeps their directories
    // apart.
    ordner = basis / ("kadu-tool-" + std::to_string(::getuid()));
  }
  // Auch unter XDG_RUNTIME_DIR geprueft: ein Verweis oder fremder Ordner dort gilt nicht.
  if (auto privat = kadu_daten::privater_ordner(ordner); !privat) {
    return std::unexpected(ablehnungsgrund(ordner, privat.error()));
  }
  return ordner;
}

// Deletes everything in the directory, including the temporary directory of a web download still
// in progress. It must therefore not run between webdownload_ziel and uebernimm_webdownload.
void leere_oeffnungsordner() {
  auto ordner = oeffnungsordner();
  if (!ordner) return;
  std::error_code f;
  for (fs::directory_iterator it(*ordner, f), ende; !f && it != ende; it.increment(f)) {
    std::error_code ignoriert;
    // An entry that cannot be removed does not stop the others. A link is removed itself, not what
    // it points to.
    fs::remove_all(it->path(), ignoriert);
  }
}

// The result is a snapshot: another program can take the name before the caller creates the file,
// so creation must still be exclusive.
fs::path freier_dateiname(const fs::path& ordner, std::string_view name) {
  for (int n = 1; n <= HoechsteNummer; ++n) {
    fs::path pfad = kandidat(ordner, name, n);
    if (!existiert(pfad)) return pfad;
  }
  // Alle Nummern vergeben: der letzte Kandidat; wer exklusiv anlegt, scheitert dort.
  return kandidat(ordner, name, HoechsteNummer);
}

std::string navigationsskript(std::string_view ziel) {
  // Ein JSON-Text ist auch ein gueltiger Skripttext in doppelten Anfuehrungszeichen.
  const kadu_daten::JsonWert text = std::string(ziel);
  // The JSON quoting escapes quotes and backslashes, so a target a"b gives window.location.href =
  // "a\"b"; and cannot end the string early.
  return "window.location.href = " + kadu_daten::json_text(text, {.eingerueckt = false}) + ";";
}

void oeffne_pdf(const Aktionsumgebung& umgebung, const std::string& ziel) {
  auto antwort = lokal_abrufen(umgebung.port, ziel, umgebung.lesefrist);
  if (!antwort) return melde(umgebung, std::string(PdfNichtGespeichert) + ": " + antwort.error());
  const auto name = dateiname_aus_antwort(antwort->kopf);
  // The main window loads the same target again, so an error page or a form from the server
  // becomes visible there instead of being saved as a PDF.
  if (!ist_pdf(*antwort) || !name) return navigiere(umgebung, ziel);

  auto ordner = oeffnungsordner();
  if (!ordner) return melde_nicht_gespeichert(umgebung, PdfNichtGespeichert, ordner.error());
  // A free name is used each time, so a PDF still open in a viewer is not changed by opening
  // another with the same name.
  auto pfad = schreibe_neu(*ordner, mit_pdf_endung(*name), antwort->koerper);
  if (!pfad) {
    return melde_nicht_gespeichert(umgebung, PdfNichtGespeichert,
                                   pfad.error().pfad.string() + ": " + pfad.error().fehler.message());
  }
  // Die Standardausgabe gehoert der Zeile zum Datenordner: der Betrachter schreibt ins Leere.
  if (auto f = prozess::starte_ohne_warten({"xdg-open", pfad->string()}, prozess::Standardkanaele::ins_leere)) {
    // Covers a failed start of xdg-open. The file stays in the directory, since the viewer is not
    // waited for and may read it later.
    melde(umgebung, "PDF konnte nicht geoeffnet werden: " + f.message());
  }
}

void speichere_datei(const Aktionsumgebung& umgebung, const std::string& ziel) {
  auto antwort = lokal_abrufen(umgebung.port, ziel, umgebung.lesefrist);
  if (!antwort) return melde(umgebung, "Datei konnte nicht geholt werden: " + antwort.error());
  if (!status_ok(*antwort)) return navigiere(umgebung, ziel);
  // An answer without a usable file name is still offered, under the name "download".
  lege_download_ab(umgebung, dateiname_aus_antwort(antwort->kopf).value_or("download"), antwort->koerper);
}

void lege_download_ab(const Aktionsumgebung& umgebung, const std::string& name, std::string_view bytes) {
  const std::optional<fs::path> downloads = download_ordner();
  std::vector<std::string> argumente{"zenity", "--file-selection", "--save", "--confirm-overwrite"};
  // Just a suggestion for the dialog; without a known directory it opens without one, and the name
  // is not passed on.
  if (downloads) argumente.push_back("--filename=" + (*downloads / name).string());
  auto dialog = prozess::fuehre_aus_und_sammle(argumente);
  // This is the case where the dialog could not be run. A cancelled dialog does run and is
  // recognised further down by its empty output.
  if (!dialog) {
    melde(umgebung, "Dateiauswahldialog nicht verfuegbar: " + dialog.error().message());
    // Ohne Dialog hat niemand nach dem Ueberschreiben gefragt: nur ein freier Name.
    std::expected<fs::path, std::string> ordner = downloads ? std::expected<fs::path, std::string>(*downloads)
                                                            : oeffnungsordner();
    if (!ordner) return melde_nicht_gespeichert(umgebung, DateiNichtGespeichert, ordner.error());
    auto pfad = schreibe_neu(*ordner, name, bytes);
    if (!pfad) melde_nicht_geschrieben(umgebung, pfad.error().pfad, pfad.error().fehler);
    return;
  }
  std::string ausgabe = textregeln::utf8_ersetzt(dialog->ausgabe);
  while (!ausgabe.empty() && (ausgabe.back() == '\n' || ausgabe.back() == '\r')) ausgabe.pop_back();
  if (ausgabe.empty()) return;  // abgebrochen
  // Overwriting is allowed here because --confirm-overwrite made the dialog ask about existing
  // files.
  if (auto f = schreibe_ersetzend(ausgabe, bytes)) melde_nicht_geschrieben(umgebung, ausgabe, f);
}

std::optional<fs::path> webdownload_ziel(const Aktionsumgebung& umgebung) {
  auto ordner = oeffnungsordner();
  if (!ordner) {
    melde_nicht_gespeichert(umgebung, DateiNichtGespeichert, ordner.error());
    return std::nullopt;
  }
  // Je Download ein eigener Ordner: zwei zugleich kommen sich nie in die Quere.
  std::string muster = (*ordner / std::string(Webdownloadordner)).string();
  // mkdtemp replaces the X inside muster itself, which is why the text must be writable and is
  // used afterwards as the real path.
  if (::mkdtemp(muster.data()) == nullptr) {
    melde_nicht_gespeichert(umgebung, DateiNichtGespeichert, muster + ": " + systemfehler(errno));
    return std::nullopt;
  }
  // Names a file that does not exist yet. The same path has to be given to uebernimm_webdownload
  // or verwirf_webdownload, which find the temporary directory through it.
  return fs::path(muster) / std::string(Webdownloaddatei);
}

void uebernimm_webdownload(const Aktionsumgebung& umgebung, const fs::path& datei, const std::string& name) {
  auto bytes = kadu_daten::lies_datei(datei);
  // Runs before the result is checked, so the temporary directory disappears after a failed read
  // too. The content is already in memory by then and the dialog can take as long as it likes.
  verwirf_webdownload(datei);
  if (!bytes) return melde_nicht_gespeichert(umgebung, DateiNichtGespeichert, bytes.error().text());
  lege_download_ab(umgebung, name, *bytes);
}

void verwirf_webdownload(const fs::path& datei) {
  // Nur der eigene Ordner des Downloads, nie ein anderer.
  const fs::path ordner = datei.parent_path();
  // For ".../download-Ab12Cd/inhalt" the parent begins with "download-" and is removed; with any
  // other parent name nothing is deleted.
  if (!ordner.filename().string().starts_with(Webdownloadordner.substr(0, Webdownloadordner.find('X')))) return;
  std::error_code ignoriert;
  fs::remove_all(ordner, ignoriert);
}

}  // namespace app
