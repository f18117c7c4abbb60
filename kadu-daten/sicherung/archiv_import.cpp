#include "kadu-daten/sicherung/archiv_import.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/temp_ordner.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/intern/veranstaltungsanlage.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/urkunden/bilder.hpp"
#include "plattform/bild/bild.hpp"
#include "plattform/zip/zip_archiv.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

struct Entpackfehler {
  DatenFehler fehler;
  // Ein Grund, den die Meldung hinter KeinZipBackupText nennt (zu grosse Eintraege, Bilder).
  std::string grund;
};

std::unexpected<Entpackfehler> kaputt(std::string grund = {}) {
  return std::unexpected(Entpackfehler{veranstaltungsfehler(KeinZipBackupText), std::move(grund)});
}

// Bilder im Archiv gelten wie gespeicherte (die einzige Stelle dafuer): hoechstens so
// gross, wie das Programm selbst eines annimmt, und im Format, in dem es sie speichert
// (Stempel und Unterschrift PNG, Vorlagen JPEG), in den Grenzen des Dekodierers lesbar.
// Die Art eines Bildeintrags: Stempel und Unterschrift als PNG, Vorlagen als JPEG.
struct Bildart {
  bild::Dateiformat format;
  std::string_view formatname;
  std::size_t hoechstbytes;
  std::uint32_t hoechstseite;
};
constexpr Bildart PngBild{bild::Dateiformat::Png, "PNG", GespeichertesBildHoechstbytes, BildHoechstseite};
constexpr Bildart Vorlage{bild::Dateiformat::Jpeg, "JPEG", VorlageHoechstbytes, VorlageHoechstseite};

std::optional<std::string> bildeintrag_fehler(std::string_view name, std::string_view bytes, const Bildart& art) {
  const auto* roh = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bild::erkenne_format(std::span(roh, bytes.size())) != art.format || !bild_dekodieren(bytes, art.hoechstseite)) {
    return "Der Eintrag " + std::string(name) + " ist kein lesbares " + std::string(art.formatname) + "-Bild.";
  }
  return std::nullopt;
}

std::expected<void, Entpackfehler> entpacke_bild(const zip_archiv::ZipLeser& leser, std::uint64_t index,
                                                 std::string_view name, const fs::path& ziel, const Bildart& art) {
  auto bytes = leser.lies(index, art.hoechstbytes);
  if (!bytes) {
    if (bytes.error().art == zip_archiv::EntpackFehlerArt::ZuGross) {
      return kaputt("Der Eintrag " + std::string(name) + " ist größer als " + std::to_string(art.hoechstbytes >> 20) +
                    " MiB; so groß ist kein gespeichertes Bild.");
    }
    return kaputt();
  }
  if (auto grund = bildeintrag_fehler(name, *bytes, art)) return kaputt(std::move(*grund));
  if (auto f = schreibe_atomar(ziel, *bytes); !f) return std::unexpected(Entpackfehler{std::move(f.error()), {}});
  return {};
}

std::expected<std::vector<std::string>, Entpackfehler> entpacke(std::string_view bytes, const fs::path& ziel,
                                                                std::span<const std::string_view> namen,
                                                                std::uint64_t grenze) {
  auto leser = zip_archiv::ZipLeser::oeffne(bytes);
  if (!leser) return kaputt();
  for (const std::string_view name : namen) {
    const auto index = leser->finde(name);
    if (!index) continue;
    const fs::path datei = ziel / std::string(name);
    if (name.ends_with(".png") || name.ends_with(".jpg")) {
      const Bildart& art = name.ends_with(".png") ? PngBild : Vorlage;
      if (auto f = entpacke_bild(*leser, *index, name, datei, art); !f) return std::unexpected(std::move(f.error()));
      continue;
    }
    const bool json = name.ends_with(".json");
    const std::uint64_t hoechstens = json ? std::min(grenze, JsonEintragGrenze) : grenze;
    auto entpackt = leser->entpacke(*index, datei, hoechstens);
    if (entpackt) continue;
    const auto& f = entpackt.error();
    switch (f.art) {
      // Eine volle Platte ist kein kaputtes Archiv.
      case zip_archiv::EntpackFehlerArt::Schreiben:
        return std::unexpected(Entpackfehler{DatenFehler::datei(f.system, datei), {}});
      case zip_archiv::EntpackFehlerArt::ZuGross:
        if (json && hoechstens == JsonEintragGrenze) {
          return kaputt("Der Eintrag " + std::string(name) +
                        " ist größer als 1 MiB; so groß ist keine echte Einstellungsdatei.");
        }
        return kaputt();
      case zip_archiv::EntpackFehlerArt::Zip: return kaputt();
    }
  }
  // Die Umbenennungen der entpackten Dateien sollen vor allem stehen, was auf ihnen aufbaut.
  if (auto f = synchronisiere(ziel); !f) return std::unexpected(Entpackfehler{std::move(f.error()), {}});
  return leser->eintragsnamen();
}

}  // namespace

Ergebnis<std::vector<std::string>> entpacke_archiv(std::string_view bytes, const fs::path& ziel,
                                                   std::span<const std::string_view> namen, std::uint64_t grenze) {
  auto entpackt = entpacke(bytes, ziel, namen, grenze);
  if (entpackt) return std::move(*entpackt);
  auto& [f, grund] = entpackt.error();
  if (grund.empty()) return fehler(std::move(f));
  return fehler(veranstaltungsfehler(std::string(KeinZipBackupText) + " " + grund));
}

Ergebnis<JsonWert> importiere_sicherung(const Datenablage& ablage, std::string_view bytes,
                                        std::optional<std::string_view> neuer_name, std::uint64_t grenze) {
  // Im Datenordner, nicht im temporaeren Ordner des Systems: derselbe Platz, auf dem die
  // Veranstaltung dann liegt, und die fertige entsteht durch ein Umbenennen.
  auto veranstaltungen = intern::veranstaltungen_ordner(ablage);
  if (!veranstaltungen) return fehler(veranstaltungen.error());
  auto arbeit = intern::TemporaererOrdner::lege_gesperrt_an(*veranstaltungen, ImportArbeitsordnerPraefix);
  if (!arbeit) return fehler(arbeit.error());
  if (auto entpackt = entpacke_archiv(bytes, arbeit->pfad(), SicherungsEintraege, grenze); !entpackt) {
    return fehler(std::move(entpackt.error()));
  }

  const fs::path konfiguration = arbeit->pfad() / "veranstaltung.json";
  std::error_code f;
  if (!fs::exists(konfiguration, f)) return fehler(veranstaltungsfehler(KonfigurationFehltText));
  auto einstellungen = lies_json(konfiguration);
  if (!einstellungen || !einstellungen->is_object()) return fehler(veranstaltungsfehler(KonfigurationUngueltigText));
  if (neuer_name && !neuer_name->empty()) (*einstellungen)["veranstaltungsname"] = std::string(*neuer_name);

  // Eine Datenbank, die sich mit diesem Schluessel oeffnet, aber kaputt ist, wird keine
  // Veranstaltung. Mit einem fremden Schluessel kommt sie mit: die Uebernahme macht sie brauchbar.
  const fs::path datenbank = arbeit->pfad() / "kadu.db";
  if (fs::exists(datenbank, f)) {
    auto geprueft = pruefe_datenbank(datenbank, ablage.schluessel, Neuanlage::Verboten);
    if (!geprueft && geprueft.error().art() != DatenFehlerArt::FalscherSchluessel) return fehler(geprueft.error());
  }

  std::vector<Formularwert> werte;
  for (const auto& [schluessel, wert] : einstellungen->items()) {
    if (wert.is_string()) werte.emplace_back(schluessel, wert.get<std::string>());
  }
  // Diese beiden Einstellungen schreibt das Anlegen nicht selbst.
  std::vector<Formularwert> zusaetzlich;
  for (const char* schluessel : {"wettkampfjahr", "sprint_messgenauigkeit"}) {
    const auto it = einstellungen->find(schluessel);
    if (it != einstellungen->end() && it->is_string()) zusaetzlich.emplace_back(schluessel, it->get<std::string>());
  }
  intern::halte_an(intern::Haltepunkt::AnlageBereit);
  return intern::nimm_veranstaltung_auf(ablage, werte, zusaetzlich, *arbeit);
}

}  // namespace kadu_daten
