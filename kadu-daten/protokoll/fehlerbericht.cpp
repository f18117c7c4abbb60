/*
 * Builds a text block for one program failure, appends it to "error.log", and reads back or
 * deletes that file. berichte_fehler runs the chain of identifier, text and append; the text step
 * also pulls in the end of the ordinary log through lies_protokoll. Appending with trimming, and
 * deleting, share one process-wide mutex, while the readers take none. Trimming and finding the
 * last report both search for BerichtKopf, so the header line written into each report has to keep
 * beginning with exactly that text.
 */
#include "kadu-daten/protokoll/fehlerbericht.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/protokoll/protokoll.hpp"
#include "plattform/text/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ProgrammName = "Kadu-Tool";
constexpr std::string_view ProgrammVersion = KADU_VERSION;
// Every report carries this tail, so a larger value means fewer reports fit under
// FehlerlogMaxGroesse.
constexpr std::size_t ProtokollZeilen = 40;

// Ordnet Anhaengen, Kuerzen und Loeschen von "error.log" im ganzen Prozess.
std::mutex& fehlerlog_sperre() {
  // A function-local static is constructed on first use, and C++ makes that construction
  // thread-safe, so the mutex exists however early an error is reported.
  static std::mutex sperre;
  return sperre;
}

fs::path fehlerlog_pfad(const fs::path& datenordner) { return datenordner / "protokoll" / "error.log"; }

// Takes the value of the first PRETTY_NAME line and strips one quote at each end:
// PRETTY_NAME="Linux 1" gives Linux 1. The 12 removed below is the length of "PRETTY_NAME=". An
// unreadable file or a missing key gives "unbekannt", so the report is still written.
std::string distribution() {
  auto inhalt = lies_datei("/etc/os-release");
  if (!inhalt) return "unbekannt";
  std::string_view rest = *inhalt;
  while (!rest.empty()) {
    const std::size_t ende = rest.find('\n');
    std::string_view zeile = rest.substr(0, ende);
    // Without a newline, ende is npos and ende + 1 would wrap to 0; the loop would then read the
    // last line forever.
    rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
    if (!zeile.starts_with("PRETTY_NAME=")) continue;
    zeile.remove_prefix(12);
    if (zeile.starts_with('"')) zeile.remove_prefix(1);
    if (zeile.ends_with('"')) zeile.remove_suffix(1);
    return textregeln::utf8_ersetzt(zeile);
  }
  return "unbekannt";
}

std::string letzte_protokollzeilen(const fs::path& datenordner) {
  // The views collected below point into this string, so it has to outlive the loop that joins
  // them.
  const std::string text = lies_protokoll(datenordner);
  std::vector<std::string_view> zeilen;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t ende = rest.find('\n');
    std::string_view zeile = rest.substr(0, ende);
    // Only a "\r" that belongs to a "\r\n" line end is dropped; an unterminated last line keeps
    // its own.
    if (zeile.ends_with('\r') && ende != std::string_view::npos) zeile.remove_suffix(1);
    zeilen.push_back(zeile);
    rest = ende == std::string_view::npos ? std::string_view() : rest.substr(ende + 1);
  }
  const std::size_t anfang = zeilen.size() > ProtokollZeilen ? zeilen.size() - ProtokollZeilen : 0;
  std::string aus;
  for (std::size_t i = anfang; i < zeilen.size(); ++i) {
    if (i > anfang) aus += '\n';
    aus += zeilen[i];
  }
  return aus;
}

}  // namespace

std::string_view fehlerbericht_titel(FehlerberichtArt art) {
  switch (art) {
    case FehlerberichtArt::Seite: return "Fehler beim Bearbeiten einer Seite";
    case FehlerberichtArt::Panik: return "Programmabsturz (Panik)";
    case FehlerberichtArt::Programmstart: return "Fehler beim Programmstart";
  }
  // Reached only by a value outside the enumerators; a new enumerator needs its own case above or
  // it gets this general title.
  return "Fehler";
}

std::string fehlerbericht_kennung(const Uhr& jetzt) {
  const LokaleZeit zeit = jetzt ? jetzt() : systemzeit();
  // If no random bytes are available, the identifier ends in "-0000" and the report still goes
  // out; two reports in the same second would then share it.
  auto zufall = zufallsbytes(2);
  const std::vector<std::uint8_t> bytes = zufall ? *zufall : std::vector<std::uint8_t>{0, 0};
  return zeit_text(zeit, "%Y%m%d-%H%M%S") + "-" + textregeln::als_hex(bytes);
}

std::string schreibe_fehlerbericht(std::string_view kennung, FehlerberichtArt art,
                                   const FehlerberichtKontext& kontext, std::string_view fehlertext,
                                   const fs::path& datenordner, const Uhr& jetzt) {
  const LokaleZeit zeit = jetzt ? jetzt() : systemzeit();
  std::string b;
  // Jedes Feld wie der Fehlertext als UTF-8 mit Ersatzzeichen: ein einziges
  // ungueltiges Byte in der Datei hielte sonst das Kuerzen von error.log auf.
  const auto zeile = [&b](std::string_view a, std::string_view c = {}) {
    b.append(textregeln::utf8_ersetzt(a)).append(textregeln::utf8_ersetzt(c)).append("\n");
  };
  // This line must start with BerichtKopf, otherwise trimming and letzter_fehlerbericht no longer
  // find the report.
  zeile("==== Fehlerbericht " + std::string(kennung), " ====");
  zeile("Zeitpunkt: ", zeit_text(zeit, "%d.%m.%Y %H:%M:%S"));
  zeile("Art: ", fehlerbericht_titel(art));
  zeile("Programm: " + std::string(ProgrammName) + " v", ProgrammVersion);
  zeile("System: linux " + std::string(Prozessorfamilie) + ", ", distribution());
  if (kontext.aufruf) zeile("Aufruf: ", *kontext.aufruf);
  if (!kontext.suchparameter.empty()) {
    std::string namen;
    // The separator goes before every name but the first: "id" and "seite" become "id, seite".
    for (const auto& n : kontext.suchparameter) namen += (namen.empty() ? "" : ", ") + n;
    zeile("Suchparameter (nur Namen): ", namen);
  }
  if (kontext.veranstaltungs_id) zeile("Aktive Veranstaltung (ID): ", *kontext.veranstaltungs_id);
  // The outer test asks whether the origin is known at all, the dereference which one it is; a
  // stored false still prints a line.
  if (kontext.hauptrechner) zeile("Anfrage von: ", *kontext.hauptrechner ? "Hauptrechner" : "anderem Geraet");
  if (kontext.laufzeit) zeile("Programm lief seit: " + std::to_string(*kontext.laufzeit), " s");
  if (kontext.browser) zeile("Browser/Fenster: ", *kontext.browser);
  for (const auto& [bezeichnung, wert] : kontext.zusatzzeilen) zeile(bezeichnung + ": ", wert);
  zeile("");
  zeile("--- Fehler ---");
  b += textregeln::utf8_ersetzt(fehlertext);
  b += "\n";
  zeile("");
  zeile("--- Letzte Protokollzeilen ---");
  const std::string protokoll = letzte_protokollzeilen(datenordner);
  zeile(protokoll.empty() ? std::string_view("(Protokoll leer)") : std::string_view(protokoll));
  zeile("==== Ende " + std::string(kennung), " ====");
  return b;
}

void haenge_fehlerbericht_an(const fs::path& datenordner, std::string_view bericht) {
  // Held across append, read and replace: a report added by another thread between reading and
  // replacing would be lost, and a deletion in between would be undone by the rewrite.
  std::lock_guard sperre(fehlerlog_sperre());
  if (!lege_ordner_an(datenordner / "protokoll")) return;
  const fs::path pfad = fehlerlog_pfad(datenordner);
  // O_APPEND puts the write at the current end of the file, even if another process has appended
  // since the open.
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // The report already ends in a newline, so the extra one leaves a blank line between reports.
  // Both go out in a single write.
  std::string mit_trenner(bericht);
  mit_trenner += '\n';
  [[maybe_unused]] const ssize_t n = ::write(fd, mit_trenner.data(), mit_trenner.size());
  ::close(fd);

  // Geschnitten wird an Berichtskoepfen (ASCII), also auch in einer Datei, in die
  // ein aelteres Programm ungueltiges UTF-8 geschrieben hat.
  auto text = lies_datei(pfad);
  if (!text || text->size() <= FehlerlogMaxGroesse) return;
  std::size_t anfang = 0;
  // Moves the cut from header to header until the rest fits. For 450000 bytes with headers at 0,
  // 30000 and 60000, the rest is 420000 and then 390000, so the cut is at 60000. Searching from
  // anfang + 1 skips the header already reached; without a further header the last report stays
  // whole, even above the limit.
  while (text->size() - anfang > FehlerlogMaxGroesse) {
    const std::size_t treffer = text->find(BerichtKopf, anfang + 1);
    if (treffer == std::string::npos) break;
    anfang = treffer;
  }
  // Atomar ersetzen: misslingt das Schreiben, bleibt die alte Datei samt neuem Bericht.
  (void)schreibe_atomar(pfad, std::string_view(*text).substr(anfang), Dateirechte::Normal);
}

// The same identifier goes into the text and back to the caller, who gets both even when nothing
// could be written to disk. The clock is asked once for the identifier and again for the text, so
// the two times can differ slightly.
AbgelegterBericht berichte_fehler(const fs::path& datenordner, FehlerberichtArt art, const FehlerberichtKontext& kontext,
                                  std::string_view fehlertext, const Uhr& jetzt) {
  AbgelegterBericht bericht;
  bericht.kennung = fehlerbericht_kennung(jetzt);
  bericht.text = schreibe_fehlerbericht(bericht.kennung, art, kontext, fehlertext, datenordner, jetzt);
  haenge_fehlerbericht_an(datenordner, bericht.text);
  return bericht;
}

std::string lies_fehlerlog(const fs::path& datenordner) {
  auto text = lies_datei(fehlerlog_pfad(datenordner));
  return text ? textregeln::utf8_ersetzt(*text) : std::string();
}

std::optional<std::string> letzter_fehlerbericht(const fs::path& datenordner) {
  const std::string text = lies_fehlerlog(datenordner);
  // Reports are appended, so the last header belongs to the newest one. A missing or unreadable
  // file gives an empty text and ends in nullopt as well.
  const std::size_t pos = text.rfind(BerichtKopf);
  if (pos == std::string::npos) return std::nullopt;
  return text.substr(pos) + "\n";
}

std::expected<bool, std::error_code> loesche_fehlerberichte(const fs::path& datenordner) {
  std::lock_guard sperre(fehlerlog_sperre());
  if (::unlink(fehlerlog_pfad(datenordner).c_str()) == 0) return true;
  // A file that is already gone counts as success without effect; any other errno goes back to the
  // caller.
  if (errno == ENOENT) return false;
  return std::unexpected(std::error_code(errno, std::system_category()));
}

}  // namespace kadu_daten
