#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Der Fehlertyp der Teilnehmer-Importleser (Text, CSV, Tabelle). Die Aufrufer
// stellen dem Anzeigetext ihre eigenen Worte voran ("Datei nicht lesbar: ").
namespace kadu_kern {

enum class ImportFehlerArt : std::uint8_t {
  DateiLeer,          // keine Bytes
  Zeilenumbruch,      // ein einzelnes CR mitten in der Zeile
  OffenesZitat,       // ein Anfuehrungszeichen, das bis zum Ende der Datei offen bleibt
  Archiv,             // kein ZIP, Eintrag unlesbar (der Text von libzip)
  ZuVieleTeile,       // mehr Eintraege, als ein Tabellenarchiv haben darf
  ZuGross,            // entpackt groesser als erlaubt
  Arbeitsmappe,       // Arbeitsmappe, Blatt oder Zelle unlesbar (der Text des Tabellenlesers)
  KeinTabellenblatt,  // die Arbeitsmappe nennt kein Blatt
  TabelleZuGross,     // eine Zelle mit Wert ausserhalb der erlaubten Zeilen und Spalten
  ZuVielText,         // die Zellen des Blatts bringen zusammen mehr Text als erlaubt
};

class [[nodiscard]] ImportFehler {
 public:
  static ImportFehler datei_leer() { return ImportFehler(ImportFehlerArt::DateiLeer, {}, 0); }
  static ImportFehler zeilenumbruch() { return ImportFehler(ImportFehlerArt::Zeilenumbruch, {}, 0); }
  // zeile: die Zeile des dekodierten Textes (ab 1), in der das offene Feld beginnt.
  static ImportFehler offenes_zitat(std::uint64_t zeile) {
    return ImportFehler(ImportFehlerArt::OffenesZitat, {}, zeile);
  }
  static ImportFehler archiv(std::string meldung) {
    return ImportFehler(ImportFehlerArt::Archiv, std::move(meldung), 0);
  }
  static ImportFehler zu_viele_teile() { return ImportFehler(ImportFehlerArt::ZuVieleTeile, {}, 0); }
  static ImportFehler zu_gross() { return ImportFehler(ImportFehlerArt::ZuGross, {}, 0); }
  static ImportFehler arbeitsmappe(std::string meldung) {
    return ImportFehler(ImportFehlerArt::Arbeitsmappe, std::move(meldung), 0);
  }
  static ImportFehler kein_tabellenblatt() { return ImportFehler(ImportFehlerArt::KeinTabellenblatt, {}, 0); }
  static ImportFehler tabelle_zu_gross() { return ImportFehler(ImportFehlerArt::TabelleZuGross, {}, 0); }
  static ImportFehler zu_viel_text() { return ImportFehler(ImportFehlerArt::ZuVielText, {}, 0); }

  ImportFehlerArt art() const { return art_; }
  // Der Anzeigetext.
  std::string text() const;
  // Art und Inhalt, fuer Protokolle und Tests.
  std::string diagnose() const;

  friend bool operator==(const ImportFehler&, const ImportFehler&) = default;

 private:
  ImportFehler(ImportFehlerArt art, std::string meldung, std::uint64_t zeile)
      : art_(art), meldung_(std::move(meldung)), zeile_(zeile) {}

  ImportFehlerArt art_;
  std::string meldung_;     // Archiv, Arbeitsmappe: der Text der Plattform
  std::uint64_t zeile_ = 0;  // OffenesZitat
};

}  // namespace kadu_kern
