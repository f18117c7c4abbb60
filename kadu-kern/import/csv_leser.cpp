/*
 * Splits CSV text into rows with a state machine and maps each row onto the header. The reader
 * takes one physical line per pass and goes on to the next only while a quoted field is open, so a
 * record may span several lines. Position and line number live in the reader, so successive calls
 * continue where the last one stopped. The record function sits on top, skips blank lines and
 * passes reader errors on unchanged.
 */
#include "kadu-kern/import/csv_leser.hpp"

#include <algorithm>

namespace kadu_kern {

namespace {

// ZitatZeichen means a quote was just seen inside a quoted field, and the next character decides
// whether it was an escape or the end. Zeilenende accepts nothing but further CR or LF.
enum class Zustand : std::uint8_t { Satzanfang, Feldanfang, Feld, Zitat, ZitatZeichen, Zeilenende };

constexpr char Zitatzeichen = '"';


}  // namespace

std::expected<std::optional<CsvZeile>, ImportFehler> CsvLeser::naechste_zeile() {
  // Zeichen, die im Zustand nur angehaengt werden (Feld: ausser Trenner, LF, CR; Zitat: ausser Zitatzeichen).
  const auto gewoehnlich = [this](char c, Zustand zustand) {
    if (zustand == Zustand::Zitat) return c != Zitatzeichen;
    return c != trenner_ && c != '\n' && c != '\r';
  };
  CsvZeile felder;
  std::string feld;
  Zustand zustand = Zustand::Satzanfang;
  std::uint64_t zitat_beginn = 0;  // Zeile, in der das offene Zitat begann

  const auto speichere = [&] {
    // A moved-from string has an unspecified content, so the clear is needed before the next field
    // starts.
    felder.push_back(std::move(feld));
    feld.clear();
  };

  do {
    if (position_ >= text_.size()) {
      // Ein Zitat, das bis zum Ende offen bleibt, verschluckte alle folgenden Zeilen:
      // lieber die Datei ablehnen, als still Teilnehmer zu verlieren.
      if (zustand == Zustand::Zitat) return std::unexpected(ImportFehler::offenes_zitat(zitat_beginn));
      if (!feld.empty()) {
        speichere();
        return felder;
      }
      return std::nullopt;
    }
    // Only LF ends a line, so a CR stays inside it and is judged by the state machine. The last
    // line may lack an LF and then runs to the end of the text.
    const std::size_t lf = text_.find('\n', position_);
    const std::size_t ende = lf == std::string::npos ? text_.size() : lf + 1;
    const std::string_view zeile = std::string_view(text_).substr(position_, ende - position_);
    position_ = ende;
    ++zeilennummer_;

    for (std::size_t i = 0; i < zeile.size(); ++i) {
      const char c = zeile[i];
      // Gewoehnliche Zeichen in einem Feld am Stueck uebernehmen.
      if (zustand == Zustand::Feld || zustand == Zustand::Zitat) {
        std::size_t lauf = i;
        while (lauf < zeile.size() && gewoehnlich(zeile[lauf], zustand)) ++lauf;
        if (lauf > i) {
          feld.append(zeile.substr(i, lauf - i));
          // One less than the end of the run, because the loop's own increment then lands on the
          // character that stopped it.
          i = lauf - 1;
          continue;
        }
      }
      switch (zustand) {
        case Zustand::Satzanfang:
          if (c == '\n' || c == '\r') {
            // No field is stored here, so a blank line yields an empty row, whereas a line holding
            // only "" yields one empty field.
            zustand = Zustand::Zeilenende;
            break;
          }
          [[fallthrough]];
        case Zustand::Feldanfang:
          if (c == '\n' || c == '\r') {
            speichere();
            zustand = Zustand::Zeilenende;
          } else if (c == Zitatzeichen) {
            // Remembered per opening quote, so the error names the line where the unclosed quote
            // starts and not the last line of the data.
            zitat_beginn = zeilennummer_;
            zustand = Zustand::Zitat;
          } else if (c == trenner_) {
            speichere();
            zustand = Zustand::Feldanfang;
          } else {
            feld.push_back(c);
            zustand = Zustand::Feld;
          }
          break;
        case Zustand::Feld:
          if (c == '\n' || c == '\r') {
            speichere();
            zustand = Zustand::Zeilenende;
          } else if (c == trenner_) {
            speichere();
            zustand = Zustand::Feldanfang;
          } else {
            feld.push_back(c);
          }
          break;
        case Zustand::Zitat:
          if (c == Zitatzeichen) {
            zustand = Zustand::ZitatZeichen;
          } else {
            feld.push_back(c);
          }
          break;
        case Zustand::ZitatZeichen:
          if (c == Zitatzeichen) {
            // A doubled quote adds one quote and returns to the quoted state: "a""b" becomes a"b.
            feld.push_back(c);
            zustand = Zustand::Zitat;
          } else if (c == trenner_) {
            speichere();
            zustand = Zustand::Feldanfang;
          } else if (c == '\n' || c == '\r') {
            speichere();
            zustand = Zustand::Zeilenende;
          } else {
            // Text after a closing quote is joined to the field, so "a"b becomes ab; from here on
            // quotes are ordinary characters.
            feld.push_back(c);
            zustand = Zustand::Feld;
          }
          break;
        case Zustand::Zeilenende:
          // A CR followed by anything but CR or LF ends up here, as in a CR b within one line.
          if (c != '\n' && c != '\r') return std::unexpected(ImportFehler::zeilenumbruch());
          break;
      }
    }

    // Das Zeilenende-Ereignis.
    switch (zustand) {
      // Either the row is already complete or a quote is still open; storing here would add a
      // surplus field or cut the quoted one in two.
      case Zustand::Satzanfang:
      case Zustand::Zeilenende:
      case Zustand::Zitat: break;
      // Reached only when the line has no line break at its end. The field still open is stored,
      // so a final "a," gives two fields, the second one empty.
      case Zustand::Feldanfang:
      case Zustand::Feld:
      case Zustand::ZitatZeichen: speichere(); break;
    }
    // An open quote keeps its state and its partial field, which makes the loop read another line
    // into the same row.
    if (zustand != Zustand::Zitat) zustand = Zustand::Satzanfang;
  } while (zustand != Zustand::Satzanfang);
  return felder;
}

CsvLeser lies_csv(std::string text, char trenner) { return CsvLeser(std::move(text), trenner); }

void datensatz_setzen(Datensatz& satz, std::string_view schluessel, std::optional<std::string> wert) {
  // The linear search keeps keys unique and leaves an existing key in its place, so the order
  // follows first occurrences.
  const auto it = std::ranges::find(satz, schluessel, &Datensatz::value_type::first);
  if (it != satz.end()) {
    it->second = std::move(wert);
  } else {
    satz.emplace_back(std::string(schluessel), std::move(wert));
  }
}

std::expected<std::optional<Datensatz>, ImportFehler> naechster_datensatz(CsvLeser& leser,
                                                                        const std::vector<std::string>& kopf) {
  for (;;) {
    auto zeile = leser.naechste_zeile();
    if (!zeile) return std::unexpected(std::move(zeile.error()));
    if (!*zeile) return std::nullopt;
    // Only rows without any field are skipped; a row of empty fields, such as a lone separator,
    // still becomes a record.
    if ((*zeile)->empty()) continue;
    CsvZeile& werte = **zeile;
    Datensatz satz;
    satz.reserve(kopf.size());
    for (std::size_t i = 0; i < kopf.size(); ++i) {
      if (i < werte.size()) {
        datensatz_setzen(satz, kopf[i], std::move(werte[i]));
      } else {
        // No value differs from empty text: under a header a,b,c the row 1,2 leaves c without a
        // value, while 1,2, makes it empty. With a repeated header text this also overwrites an
        // earlier value.
        datensatz_setzen(satz, kopf[i], std::nullopt);
      }
    }
    return satz;
  }
}

}  // namespace kadu_kern
