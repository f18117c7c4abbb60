#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-pdf/pdf_fehler.hpp"

// Urkunden als PDF: je Datensatz eine Seite, gezeichnet nach dem Urkundenlayout
// der Veranstaltung auf vorgedruckte Formulare (nur die veraenderlichen Angaben).
namespace kadu_pdf {

// Was alle Seiten eines Dokuments teilen.
struct UrkundenPdfEingabe {
  // Das Urkundenlayout (ein JSON-Objekt); geteilt, damit dieser Kopf ohne den
  // vollen JSON-Header auskommt. Fehlt es, hat keine Seite ein Papierformat.
  std::shared_ptr<const kadu_daten::JsonWert> layout;
  std::string veranstalter;
  std::string datum;
  std::string jahr;  // zweistellig, unveraendert gedruckt
  std::optional<std::string> schulstempel;   // PNG-Bytes
  std::optional<std::string> unterschrift;   // PNG-Bytes
};

// Die Zeile "Veranstalter, Datum" der Eingabe, wie jede Urkunde sie druckt; auch
// die Live-Vorschau nimmt sie, damit sie zeigt, was gedruckt wird.
std::string veranstalter_datum_zeile(std::string_view veranstalter, std::string_view datum);

// Eine Urkunde.
struct UrkundenDatensatz {
  std::string typ;  // "ehren", "sieger", "teilnahme": waehlt das Typobjekt des Layouts
  std::string vorname;
  std::string nachname;
  std::string klasse;
  std::vector<std::string> leistungen;       // die relevanten Leistungszeilen
  std::vector<std::string> alle_leistungen;  // gedruckt, wenn "alle" gesetzt ist
  std::int64_t punkte = 0;
};

// Ein PDF mit einer Seite je Datensatz, in der Reihenfolge der Liste. Keine
// Datensaetze ergeben leere Bytes (kein Dokument). Aus vielen Threads zugleich
// gerufen, zeichnen die Aufrufe nacheinander in der Reihenfolge ihrer Ankunft: cairo
// vertraegt keine zwei Threads in seinen Schriftspeichern.
PdfErgebnis<std::string> rendere_urkunden(const UrkundenPdfEingabe& eingabe,
                                          std::span<const UrkundenDatensatz> datensaetze);
PdfErgebnis<std::string> rendere_eine_urkunde(const UrkundenPdfEingabe& eingabe, const UrkundenDatensatz& datensatz);

// Genau die sechs Kennungen der Schrifttabelle (Byte fuer Byte).
bool schriftart_gueltig(std::string_view id);
// "schriftart" des Layouts, wenn gueltig, sonst "liberation-sans".
std::string schriftart_aus_layout(const kadu_daten::JsonWert& layout);

}  // namespace kadu_pdf
