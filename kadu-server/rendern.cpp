// Seiten rendern: der gemeinsame Kontext jeder Seite und get_flashed_messages.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "kadu-daten/ordner/einstellungen.hpp"
#include "kadu-server/seitendaten.hpp"
#include "kadu-server/zustand.hpp"

namespace kadu_server {

namespace {

using schablone::Abbildung;
using schablone::Wert;

// An absent text becomes none, while an empty string stays a string, so a template can tell the
// two apart.
Wert optional_text(const std::optional<std::string>& text) { return text ? Wert(*text) : Wert::keins(); }

// Die Quelle wird beim ersten Aufruf genommen; jeder weitere Aufruf desselben
// Renderns sieht dieselbe Liste. Sperrfolge: Zwischenspeicher, Quelle, Sitzungsspeicher.
struct FlashFunktion {
  // Held for the whole of meldungen(), including the call into the source. A second caller
  // therefore waits for the finished list instead of finding the source already gone.
  std::mutex zwischenspeicher_sperre;
  std::optional<std::vector<sitzung::Flash>> zwischenspeicher;
  // Guards only the swap of `quelle`; it is released before the source runs, so it is not held
  // while the session store does its work.
  std::mutex quelle_sperre;
  FlashQuelle quelle;

  // Returns a copy of the cached list, so a caller may move strings out of it without damaging
  // what the next call sees.
  std::vector<sitzung::Flash> meldungen() {
    std::lock_guard sperre(zwischenspeicher_sperre);
    // The test is on the optional, not on the list: an empty list counts as fetched too, and the
    // source is not asked again.
    if (!zwischenspeicher) {
      FlashQuelle genommen;
      {
        std::lock_guard quelle_gesperrt(quelle_sperre);
        // The exchange leaves an empty source behind, so it can run at most once. If it throws,
        // the cache stays unset and the next call ends up with an empty list.
        genommen = std::exchange(quelle, {});
      }
      zwischenspeicher = genommen ? genommen() : std::vector<sitzung::Flash>{};
    }
    return *zwischenspeicher;
  }
};

}  // namespace

// Converts recursively, one call per array element or object member, so the depth of the JSON is
// the depth of the recursion.
schablone::Wert json_als_wert(const kadu_daten::JsonWert& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null:
      return Wert::keins();
    case nlohmann::json::value_t::boolean:
      return Wert(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Wert(json.get<std::int64_t>());
    // Unsigned numbers have their own case because values above the int64_t maximum would not
    // survive the signed conversion.
    case nlohmann::json::value_t::number_unsigned:
      return Wert(json.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Wert(json.get<double>());
    case nlohmann::json::value_t::string:
      return Wert(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      schablone::Liste liste;
      for (const auto& element : json) liste.push_back(json_als_wert(element));
      return Wert(std::move(liste));
    }
    case nlohmann::json::value_t::object: {
      Abbildung abbildung;
      for (const auto& [schluessel, wert] : json.items()) abbildung.setze(schluessel, json_als_wert(wert));
      return Wert(std::move(abbildung));
    }
    // Reached by the remaining kinds of nlohmann::json, binary and discarded, which have no
    // counterpart here.
    default:
      return Wert();
  }
}

// The state sits behind a shared_ptr because its mutexes make it uncopyable; copies of the closure
// thus share one cache. A flash of category "error" with text "X" comes back as "X", or as the
// pair ["error", "X"] when with_categories is true.
schablone::Wert flash_funktion(FlashQuelle quelle) {
  auto zustand = std::make_shared<FlashFunktion>();
  zustand->quelle = std::move(quelle);
  return Wert::funktion([zustand](const schablone::Argumente& argumente) -> schablone::Ergebnis<Wert> {
    if (!argumente.positionelle().empty()) {
      return std::unexpected(
          schablone::Fehler(schablone::FehlerArt::ZuVieleArgumente, "get_flashed_messages nimmt keine Position"));
    }
    if (auto geprueft = argumente.pruefe({"with_categories"}); !geprueft) return std::unexpected(geprueft.error());
    bool mit_kategorien = false;
    // Missing, undefined and none all mean false. Anything else must be a real boolean: a 1 is an
    // error and is not read as true.
    if (const Wert* w = argumente.benannt("with_categories"); w != nullptr && !w->ist_undefiniert() && !w->ist_keins()) {
      if (w->art() != schablone::WertArt::Bool) {
        return std::unexpected(schablone::Fehler(schablone::FehlerArt::UngueltigeOperation,
                                                 "with_categories muss ein Wahrheitswert sein, nicht " +
                                                     std::string(w->typname())));
      }
      mit_kategorien = w->boolesch();
    }
    schablone::Liste liste;
    // The loop runs over the temporary copy from meldungen(), which lives until the loop ends;
    // that is what permits the moves below.
    for (auto& [kategorie, text] : zustand->meldungen()) {
      if (mit_kategorien) {
        liste.push_back(Wert(schablone::Liste{Wert(std::move(kategorie)), Wert(std::move(text))}));
      } else {
        liste.push_back(Wert(std::move(text)));
      }
    }
    return Wert(std::move(liste));
  });
}

schablone::Ergebnis<std::string> Zustand::rendere(const AnfrageKontext& kontext,
                                                 const VeranstaltungDerAnfrage& veranstaltung, std::string_view vorlage,
                                                 const schablone::Wert& seitenwerte) const {
  // With an error_code, exists() does not throw. A failed lookup gives false, so the page is drawn
  // without the test data mark instead of failing.
  std::error_code ignoriert;
  const bool testdaten_markiert = std::filesystem::exists(testdaten_markierung_pfad(veranstaltung.pfade), ignoriert);

  Abbildung werte;
  werte.setze("veranstaltung", json_als_wert(kadu_daten::einstellungen_als_json(veranstaltung.einstellungen)));
  werte.setze("aktive_veranstaltungs_id", Wert(veranstaltung.id));
  werte.setze("version", Wert(programmversion()));
  werte.setze("netzwerk_ip", optional_text(netzwerk_ip.kopie()));
  werte.setze("netzwerkzugriff_erlaubt", Wert(netzwerkzugriff_erlaubt.load()));
  werte.setze("cloud_sync_hinweis", optional_text(cloud_sync_hinweis));
  werte.setze("pin_gesetzt", Wert(netzwerkzugang.lesen([](const auto& zugang) { return zugang.pin_gesetzt; })));
  // Gesetzt, aber beim Start nicht lesbar: dann passt keine PIN, bis eine neue gesetzt ist.
  werte.setze("pin_unlesbar",
              Wert(netzwerkzugang.lesen([](const auto& zugang) { return zugang.pin_gesetzt && !zugang.pin; })));
  werte.setze("netzwerk_ungesichert", Wert(netzwerk_ungesichert.load()));
  werte.setze("pin_mindestlaenge", Wert(6));
  werte.setze("ist_hauptrechner", Wert(kontext.ist_hauptrechner));
  werte.setze("testdaten_markiert", Wert(testdaten_markiert));

  // Nested so that templates can write request.path and request.environ.SERVER_PORT.
  werte.setze("request", Wert(Abbildung{{"path", Wert(kontext.pfad)},
                                        {"environ", Wert(Abbildung{{"SERVER_PORT", Wert(kontext.port)}})}}));
  // Each rendering gets a new function and so a new cache. The messages leave the session only
  // when the template calls it; a template that never asks leaves them there for a later page.
  werte.setze("get_flashed_messages",
              flash_funktion([sitzung = kontext.sitzung] { return sitzung.flash_nehmen(); }));

  // Ein Seitenwert gewinnt, auch wenn er none ist; ein undefinierter verdeckt nichts.
  if (const Abbildung* seite = seitenwerte.abbildung()) {
    for (const auto& eintrag : *seite) {
      if (!eintrag.wert.ist_undefiniert()) werte.setze(eintrag.schluessel, eintrag.wert);
    }
  }

  // Without a loaded environment the caller gets an error value rather than a null dereference.
  if (!vorlagen_umgebung) {
    return std::unexpected(schablone::Fehler(schablone::FehlerArt::UngueltigeOperation, "Keine Vorlagen-Umgebung geladen."));
  }
  return vorlagen_umgebung->rendere(vorlage, Wert(std::move(werte)));
}

}  // namespace kadu_server
