#include "kadu-kern/import/import_fehler.hpp"

namespace kadu_kern {

std::string ImportFehler::text() const {
  switch (art_) {
    case ImportFehlerArt::DateiLeer: return "Datei ist leer";
    case ImportFehlerArt::Zeilenumbruch:
      // Der Wortlaut des CSV-Lesers, dessen Verhalten aeltere Importe kennen.
      return "new-line character seen in unquoted field - do you need to open the file in universal-newline mode?";
    case ImportFehlerArt::OffenesZitat:
      return "Ein Anführungszeichen in Zeile " + std::to_string(zeile_) +
             " wird nicht geschlossen - bitte die Datei prüfen.";
    case ImportFehlerArt::Archiv:
    case ImportFehlerArt::Arbeitsmappe: return meldung_;
    case ImportFehlerArt::ZuVieleTeile: return "Die Datei enthaelt zu viele Teile.";
    case ImportFehlerArt::ZuGross: return "Die Datei ist entpackt viel zu gross (Zip-Bombe?).";
    case ImportFehlerArt::KeinTabellenblatt: return "Die Datei enthaelt kein Tabellenblatt";
    case ImportFehlerArt::TabelleZuGross: return "Die Tabelle ist zu gross (zu viele Zeilen oder Spalten).";
    case ImportFehlerArt::ZuVielText:
      return "Die Tabelle enthält zu viel Text (mehr als 64 MiB in allen Zellen zusammen); bitte nur die "
             "Teilnehmerliste speichern und erneut hochladen.";
  }
  return {};
}

std::string ImportFehler::diagnose() const {
  switch (art_) {
    case ImportFehlerArt::DateiLeer: return "DateiLeer";
    case ImportFehlerArt::Zeilenumbruch: return "Zeilenumbruch";
    case ImportFehlerArt::OffenesZitat: return "OffenesZitat { zeile: " + std::to_string(zeile_) + " }";
    case ImportFehlerArt::Archiv: return "Archiv { meldung: \"" + meldung_ + "\" }";
    case ImportFehlerArt::ZuVieleTeile: return "ZuVieleTeile";
    case ImportFehlerArt::ZuGross: return "ZuGross";
    case ImportFehlerArt::Arbeitsmappe: return "Arbeitsmappe { meldung: \"" + meldung_ + "\" }";
    case ImportFehlerArt::KeinTabellenblatt: return "KeinTabellenblatt";
    case ImportFehlerArt::TabelleZuGross: return "TabelleZuGross";
    case ImportFehlerArt::ZuVielText: return "ZuVielText";
  }
  return {};
}

}  // namespace kadu_kern
