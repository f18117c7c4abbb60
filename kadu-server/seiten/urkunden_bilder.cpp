#include "kadu-server/seiten/urkunden_bilder.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kadu-daten/urkunden/bilder.hpp"
#include "kadu-kern/modell.hpp"
#include "kadu-server/seite.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server::seiten {

namespace {

namespace fs = std::filesystem;

// Ein Bild von 5 MiB mit dem Rest des Formulars; was darueber liegt, liest der
// Server nicht mehr und die Seite antwortet mit dem Groessentext.
constexpr std::uint64_t BildKoerpergrenze = 6ull * 1024 * 1024;

// Die gespeicherte Datei unveraendert; die Vorschau holt sie nach jeder Aenderung
// mit neuer Version in der Adresse, der Browser soll trotzdem nie raten.
Antwort bild_antwort(std::string bytes, std::string_view inhaltstyp) {
  Antwort antwort;
  antwort.kopfzeilen.push_back({"content-type", std::string(inhaltstyp)});
  antwort.kopfzeilen.push_back({"cache-control", "no-cache"});
  antwort.koerper = std::move(bytes);
  return antwort;
}

// Der erste Teil "datei" mit Dateinamen; sein Inhalt darf leer sein.
const Formulardatei* hochgeladene_datei(const Formulardaten& formular) {
  for (const auto& datei : formular.dateien) {
    if (datei.feldname == "datei" && !datei.dateiname.empty()) return &datei;
  }
  return nullptr;
}

// Was Bild und Vorlage beim Hochladen trennt: die Hoechstgroesse und die Verarbeitung.
struct Bildart {
  std::size_t hoechstbytes;
  kadu_daten::BildErgebnis<void> (*speichern)(const fs::path&, std::string_view);
};
constexpr Bildart Stempelbild{kadu_daten::BildHoechstbytes, kadu_daten::bild_normalisieren};
constexpr Bildart Vorlagenbild{kadu_daten::VorlageHoechstbytes, kadu_daten::bild_verarbeiten};

// Liest die Datei, speichert sie an den Pfad und meldet die Aenderung der Vorschau.
// Nichts, wenn gespeichert wurde; sonst die fertige Antwort.
std::optional<Antwort> hochladen(Seite& seite, const Bildart& art,
                                 kadu_daten::Ergebnis<fs::path> (*pfad_bestimmen)(Seite&)) {
  const auto formular = multipart_lesen(seite.anfrage());
  // Ein Koerper ueber der Grenze der Route traegt eine zu grosse Datei.
  if (seite.anfrage().koerper_zu_gross()) return json_fehler(400, kadu_daten::BildFehler::zu_gross(art.hoechstbytes).text());
  const Formulardatei* datei = hochgeladene_datei(formular);
  if (datei == nullptr) return json_fehler(400, kadu_daten::KeineDateiText);
  auto pfad = pfad_bestimmen(seite);
  if (!pfad) return seite.fehler(pfad.error());
  if (auto gespeichert = art.speichern(*pfad, datei->inhalt); !gespeichert) {
    return json_fehler(400, gespeichert.error().text());
  }
  seite.zustand().vorschau.bild_geaendert();
  return std::nullopt;
}

// Loescht die Datei; eine fehlende ist schon entfernt. Scheitert das Loeschen,
// bleibt die Version, denn das Bild ist noch da und wird weiter gedruckt.
Antwort entfernen(Seite& seite, const kadu_daten::Ergebnis<fs::path>& pfad) {
  if (!pfad) return seite.fehler(pfad.error());
  if (auto entfernt = kadu_daten::bilddatei_entfernen(*pfad); !entfernt) {
    return json_fehler(500, entfernt.error().text());
  }
  seite.zustand().vorschau.bild_geaendert();
  return json_antwort(200, nlohmann::json{{"ok", true}});
}

std::optional<kadu_daten::Bildfeld> bildfeld(const Seite& seite) {
  return kadu_daten::bildfeld_aus_name(seite.parameter("feldname"));
}
std::optional<kadu_kern::Urkundentyp> urkundentyp(const Seite& seite) {
  return kadu_kern::urkundentyp_aus_id(seite.parameter("typ"));
}

kadu_daten::Ergebnis<fs::path> bildfeld_pfad(Seite& seite) {
  auto v = seite.veranstaltung();
  if (!v) return std::unexpected(v.error());
  return kadu_daten::bildfeld_pfad((*v)->pfade, *bildfeld(seite));
}
kadu_daten::Ergebnis<fs::path> vorlage_pfad(Seite& seite) {
  auto v = seite.veranstaltung();
  if (!v) return std::unexpected(v.error());
  return kadu_daten::vorlage_pfad((*v)->pfade, *urkundentyp(seite));
}

Antwort bild_hochladen(Seite& seite) {
  const auto feld = bildfeld(seite);
  if (!feld) return seite_nicht_gefunden();
  if (auto abgelehnt = hochladen(seite, Stempelbild, bildfeld_pfad)) return std::move(*abgelehnt);
  auto pfad = bildfeld_pfad(seite);
  if (!pfad) return seite.fehler(pfad.error());
  auto bytes = kadu_daten::lies_bilddatei(*pfad);
  return json_antwort(200, nlohmann::json{{"ok", true},
                                          {"vorschau", bytes ? nlohmann::json(kadu_daten::vorschau_text(*bytes)) : nullptr}});
}

Antwort bild_entfernen(Seite& seite) {
  if (!bildfeld(seite)) return seite_nicht_gefunden();
  return entfernen(seite, bildfeld_pfad(seite));
}

Antwort bild_anzeigen(Seite& seite) {
  const auto feld = bildfeld(seite);
  if (!feld) return seite_nicht_gefunden();
  auto pfad = bildfeld_pfad(seite);
  if (!pfad) return seite.fehler(pfad.error());
  auto bytes = kadu_daten::lies_bilddatei(*pfad);
  if (!bytes) return seite_nicht_gefunden();
  return bild_antwort(std::move(*bytes), "image/png");
}

// GET zeigt die eigene Vorlage (nie die eingebaute), POST speichert eine neue.
Antwort vorlage(Seite& seite) {
  if (!urkundentyp(seite)) return seite_nicht_gefunden();
  if (seite.ist_post()) {
    if (auto abgelehnt = hochladen(seite, Vorlagenbild, vorlage_pfad)) return std::move(*abgelehnt);
    return json_antwort(200, nlohmann::json{{"ok", true}});
  }
  auto pfad = vorlage_pfad(seite);
  if (!pfad) return seite.fehler(pfad.error());
  auto bytes = kadu_daten::lies_bilddatei(*pfad);
  if (!bytes) return seite_nicht_gefunden();
  return bild_antwort(std::move(*bytes), "image/jpeg");
}

Antwort vorlage_entfernen(Seite& seite) {
  if (!urkundentyp(seite)) return seite_nicht_gefunden();
  return entfernen(seite, vorlage_pfad(seite));
}

}  // namespace

// Andere Geraete weist die Zeile ab, bevor Name oder Koerper gelesen werden.
std::vector<Route> urkunden_bilder_routen() {
  return {
      {.endpunkt = "urkunden.urkunden_layout_bild_hochladen",
       .regeln = {"/urkunden/layout/bild/<feldname>"},
       .methoden = {"POST"},
       .zugang = NurHauptrechnerJson,
       .koerpergrenze = BildKoerpergrenze,
       .handler = bild_hochladen},
      {.endpunkt = "urkunden.urkunden_layout_bild_entfernen",
       .regeln = {"/urkunden/layout/bild/<feldname>/entfernen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechnerJson,
       .handler = bild_entfernen},
      {.endpunkt = "urkunden.urkunden_layout_bild_anzeigen",
       .regeln = {"/urkunden/layout/bild-anzeigen/<feldname>"},
       .methoden = {"GET"},
       .handler = bild_anzeigen},
      {.endpunkt = "urkunden.urkunden_layout_vorlage",
       .regeln = {"/urkunden/layout/vorlage/<typ>"},
       .methoden = {"GET", "POST"},
       .zugang = AendernNurHauptrechnerJson,
       .koerpergrenze = VorlagenKoerpergrenze,
       .handler = vorlage},
      {.endpunkt = "urkunden.urkunden_layout_vorlage_entfernen",
       .regeln = {"/urkunden/layout/vorlage/<typ>/entfernen"},
       .methoden = {"POST"},
       .zugang = NurHauptrechnerJson,
       .handler = vorlage_entfernen},
  };
}

}  // namespace kadu_server::seiten
