#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "kadu-daten/grundlagen/json_text.hpp"
#include "kadu-pdf/pdf_fehler.hpp"
#include "kadu-pdf/urkunden_pdf.hpp"

// Der Probedruck eines Layouts: eine Seite eines Urkundentyps mit Rastern,
// Markierungen und Beschriftungen an jeder Position, auf Wunsch mit einem
// Beispieldatensatz wie auf einer echten Urkunde.
namespace kadu_pdf {

// Die eingebauten Beispiele (auch fuer die Live-Vorschau): Zeile `nummer` modulo
// Beispielanzahl, Klasse "7b", drei relevante und fuenf Leistungen; ohne Typ.
inline constexpr std::uint64_t Beispielanzahl = 5;
UrkundenDatensatz beispieldatensatz(std::uint64_t nummer);

// `beispiel_nummer` waehlt die Zeile der eingebauten Beispiele (modulo 5).
PdfErgebnis<std::string> rendere_vorschau(std::string_view typ, const UrkundenPdfEingabe& eingabe, bool mit_beispiel,
                                          std::uint64_t beispiel_nummer);

// Der Text einer Beschriftung fuer eine Eigenschaft eines Elements: leer, wenn
// sie fehlt; ganze Gleitkommazahlen ohne Nachkommastellen ("210"), andere Zahlen
// in JSON-Form ("62.5"), alles andere als JSON-Text (ein Text mit Anfuehrungszeichen).
std::string markierungswert_text(const kadu_daten::JsonWert& element, std::string_view eigenschaft);

}  // namespace kadu_pdf
