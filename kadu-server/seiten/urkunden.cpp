#include "kadu-server/seiten/urkunden.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/urkunden/bilder.hpp"
#include "kadu-daten/urkunden/urkunden.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-pdf/probedruck.hpp"
#include "kadu-server/antwort.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/urkunden_layout.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

// Layout, Stempel, Unterschrift, Veranstalter, Datum und Jahr der aktiven
// Veranstaltung; ohne Veranstalter die feste Zeile.
kadu_daten::Ergebnis<kadu_pdf::UrkundenPdfEingabe> urkunden_pdf_eingabe(Seite& seite,
                                                                       std::optional<std::string> veranstalter) {
  auto veranstaltung = seite.veranstaltung();
  if (!veranstaltung) return kadu_daten::fehler(std::move(veranstaltung.error()));
  const auto& ablage = seite.zustand().datenablage;
  auto stempel = kadu_daten::bild_laden(ablage, kadu_daten::Bildfeld::Schulstempel);
  if (!stempel) return kadu_daten::fehler(std::move(stempel.error()));
  auto unterschrift = kadu_daten::bild_laden(ablage, kadu_daten::Bildfeld::Unterschrift);
  if (!unterschrift) return kadu_daten::fehler(std::move(unterschrift.error()));
  auto jahr = seite.wettkampfjahr();
  if (!jahr) return kadu_daten::fehler(std::move(jahr.error()));
  return kadu_pdf::UrkundenPdfEingabe{
      .layout = std::make_shared<const kadu_daten::JsonWert>(
          lade_urkunden_layout((*veranstaltung)->pfade.urkunden_layout)),
      .veranstalter = veranstalter.value_or(std::string(kadu_daten::StandardVeranstalter)),
      .datum = kadu_daten::urkundendatum((*veranstaltung)->einstellungen, ablage),
      .jahr = kadu_daten::jahr_kurz(*jahr),
      .schulstempel = std::move(*stempel),
      .unterschrift = std::move(*unterschrift),
  };
}

// Das PDF als Download; ein Fehler des Zeichnens endet auf der Fehlerseite.
Antwort pdf_antwort(const kadu_pdf::PdfErgebnis<std::string>& pdf, std::string_view dateiname) {
  if (!pdf) {
    std::string text = "PDF: " + pdf.error().text();
    if (const std::string diagnose = pdf.error().diagnose(); !diagnose.empty()) text += "\n" + diagnose;
    return interner_fehler(std::move(text));
  }
  return download_antwort(*pdf, "application/pdf", dateiname);
}

// Die Zeile der Beispiele aus dem Zufall des Betriebssystems; ohne ihn die erste.
std::uint64_t zufaellige_beispielzeile() {
  auto bytes = kadu_daten::zufallsbytes(sizeof(std::uint32_t));
  std::uint32_t zahl = 0;
  if (bytes && bytes->size() == sizeof zahl) std::memcpy(&zahl, bytes->data(), sizeof zahl);
  return zahl % kadu_pdf::Beispielanzahl;
}

// Der Probedruck mit mm-Raster; das Datum ist immer das heutige.
Antwort probedruck(Seite& seite) {
  const auto typ = kadu_kern::urkundentyp_aus_id(seite.parameter("typ"));
  if (!typ) return seite_nicht_gefunden();
  bool mit_beispiel = false;
  for (const auto& [name, wert] : seite.suche()) mit_beispiel = mit_beispiel || (name == "beispieldaten" && wert == "1");

  auto eingabe = urkunden_pdf_eingabe(seite, std::nullopt);
  if (!eingabe) return seite.fehler(eingabe.error());
  eingabe->datum = kadu_daten::zeit_text(seite.zustand().datenablage.jetzt(), "%d.%m.%Y");
  const std::string id(kadu_kern::id(*typ));
  const auto pdf = kadu_pdf::rendere_vorschau(id, *eingabe, mit_beispiel, mit_beispiel ? zufaellige_beispielzeile() : 0);
  return pdf_antwort(pdf, "probedruck_" + id + "_mm-raster" + (mit_beispiel ? "_mit-beispieldaten" : "") + ".pdf");
}

}  // namespace

schablone::Wert urkundentypen_liste() {
  schablone::Liste liste;
  for (auto typ : kadu_kern::UrkundentypenZurAuswahl) {
    liste.push_back(schablone::Wert(
        schablone::Liste{schablone::Wert(kadu_kern::id(typ)), schablone::Wert(kadu_kern::anzeigename(typ))}));
  }
  return schablone::Wert(std::move(liste));
}

// Alle Seiten stehen jedem Geraet offen. Uebersicht und Urkunden-PDFs brauchen die
// Auswertung und kommen mit ihr; bis dahin antwortet der Router wie ohne Route.
std::vector<Route> urkunden_routen() {
  return {
      {.endpunkt = "urkunden.urkunden_uebersicht",
       .regeln = {"/urkunden"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_pdf_typ",
       .regeln = {"/urkunden/pdf/typ/<typ>"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_pdf_einzeln",
       .regeln = {"/urkunden/pdf/schueler/<int:schueler_id>"},
       .methoden = {"GET"}},
      {.endpunkt = "urkunden.urkunden_probedruck",
       .regeln = {"/urkunden/probedruck/<typ>"},
       .methoden = {"GET"},
       .handler = probedruck},
  };
}

}  // namespace kadu_server::seiten
