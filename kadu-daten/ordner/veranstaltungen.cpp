#include "kadu-daten/ordner/veranstaltungen.hpp"

#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/ordnersperre.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/intern/veranstaltungsanlage.hpp"
#include "plattform/text/text.hpp"
#include "plattform/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace kadu_daten {

namespace fs = std::filesystem;

Ergebnis<fs::path> intern::veranstaltungen_ordner(const Datenablage& ablage) {
  fs::path ordner = ablage.datenordner / "veranstaltungen";
  // Die ganze Liste haengt an diesem Namen: er steht auf der Platte, bevor etwas darin zaehlt.
  if (auto angelegt = lege_ordner_an(ordner); !angelegt) return fehler(std::move(angelegt.error()));
  return ordner;
}

namespace {

constexpr const char* ZeitMuster = "%Y-%m-%dT%H:%M:%S";

// Die Liste der Veranstaltungen ("index.json" und "aktiv.json") mit ihrer Sperre um
// jedes Lesen-Aendern-Schreiben: Seiten, Sicherungsthread und Fehlerberichte erreichen
// beide gleichzeitig. Eine je Prozess; zwischen Prozessen bleibt es dabei, dass jedes
// Schreiben atomar ist.
class Veranstaltungsliste {
 public:
  // Die Arbeit unter der Sperre; sie ruft nur Funktionen, die selbst nicht sperren.
  template <class Arbeit>
  std::invoke_result_t<Arbeit> gesperrt(Arbeit&& arbeit) {
    const std::lock_guard halten(sperre_);
    return std::forward<Arbeit>(arbeit)();
  }

 private:
  std::mutex sperre_;
};

constinit Veranstaltungsliste liste_des_prozesses;

bool ist_id_zeichen(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

using intern::veranstaltungen_ordner;

bool ist_ordner(const fs::path& pfad) {
  std::error_code f;
  return fs::is_directory(pfad, f);
}

const std::string* text_mitglied(const JsonWert& objekt, const char* schluessel) {
  if (!objekt.is_object()) return nullptr;
  const auto it = objekt.find(schluessel);
  if (it == objekt.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Was in einer alten "veranstaltung.json" als gesetzt zaehlt.
bool ist_gesetzt(const JsonWert& objekt, const char* schluessel) {
  const auto it = objekt.find(schluessel);
  if (it == objekt.end()) return false;
  switch (it->type()) {
    case JsonWert::value_t::null: return false;
    case JsonWert::value_t::boolean: return it->get<bool>();
    case JsonWert::value_t::number_integer: return it->get<std::int64_t>() != 0;
    case JsonWert::value_t::number_unsigned: return it->get<std::uint64_t>() != 0;
    case JsonWert::value_t::number_float: return it->get<double>() != 0.0;
    case JsonWert::value_t::string: return !it->get_ref<const std::string&>().empty();
    case JsonWert::value_t::array:
    case JsonWert::value_t::object: return !it->empty();
    default: return true;
  }
}

LokaleZeit aenderungszeit(const fs::path& pfad, const Datenablage& ablage) {
  struct stat st {};
  if (::stat(pfad.c_str(), &st) != 0) return ablage.jetzt();
  const auto zeitpunkt = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return lokale_zeit(zeitpunkt);
}

Ergebnis<std::vector<JsonWert>> baue_index_neu(const Datenablage& ablage) {
  auto ordner = veranstaltungen_ordner(ablage);
  if (!ordner) return fehler(ordner.error());
  std::vector<fs::path> eintraege;
  std::error_code f;
  for (fs::directory_iterator it(*ordner, f), ende; !f && it != ende; it.increment(f)) {
    eintraege.push_back(it->path());
  }
  std::sort(eintraege.begin(), eintraege.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

  std::vector<JsonWert> liste;
  for (const auto& pfad : eintraege) {
    const std::string name = pfad.filename().string();
    if (!ist_ordner(pfad) || !ist_veranstaltungs_id(name)) continue;
    const auto einstellungen = lies_json(pfad / "veranstaltung.json");
    if (!einstellungen || !einstellungen->is_object()) continue;
    JsonWert eintrag = JsonWert::object();
    eintrag["id"] = name;
    eintrag["name"] = ist_gesetzt(*einstellungen, "veranstaltungsname")
                          ? json_als_text((*einstellungen)["veranstaltungsname"])
                          : name;
    eintrag["datum"] = ist_gesetzt(*einstellungen, "datum") ? json_als_text((*einstellungen)["datum"]) : "";
    eintrag["erstellt_am"] = zeit_text(aenderungszeit(pfad, ablage), ZeitMuster);
    liste.push_back(std::move(eintrag));
  }
  return liste;
}

bool ist_brauchbarer_index(const JsonWert& wert) {
  if (!wert.is_array()) return false;
  return std::all_of(wert.begin(), wert.end(),
                     [](const JsonWert& e) { return text_mitglied(e, "id") != nullptr; });
}

Ergebnis<void> schreibe_index(const Datenablage& ablage, const std::vector<JsonWert>& liste) {
  auto pfad = index_json_pfad(ablage);
  if (!pfad) return fehler(pfad.error());
  JsonWert array = JsonWert::array();
  for (const auto& e : liste) array.push_back(e);
  return schreibe_json(*pfad, array);
}

void ohne_id(std::vector<JsonWert>& liste, std::string_view id) {
  std::erase_if(liste, [id](const JsonWert& e) {
    const std::string* eigene = text_mitglied(e, "id");
    return eigene != nullptr && *eigene == id;
  });
}

std::string basis_id(std::string_view name) {
  const std::string klein = textregeln::kleinschreibung(name);
  const std::string_view getrimmt = textregeln::trimme(klein);
  std::string id;
  bool trenner = false;
  for (char c : getrimmt) {
    if (ist_id_zeichen(c)) {
      if (trenner && !id.empty()) id.push_back('-');
      trenner = false;
      id.push_back(c);
    } else {
      trenner = true;
    }
  }
  return id.empty() ? std::string("veranstaltung") : id;
}

const std::string* erster_wert(std::span<const Formularwert> werte, std::string_view schluessel) {
  for (const auto& [k, v] : werte) {
    if (k == schluessel) return &v;
  }
  return nullptr;
}

std::vector<Formularwert> vorgaben(const Datenablage& ablage) {
  return {{"veranstaltungsname", ablage.veranstaltungsname},
          {"veranstalter", ablage.veranstalter},
          {"datum", ablage.datum},
          {"veranstaltungstyp", ablage.veranstaltungstyp}};
}

}  // namespace

bool ist_veranstaltungs_id(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  char vorher = '-';
  for (char c : id) {
    if (c == '-') {
      if (vorher == '-') return false;
    } else if (!ist_id_zeichen(c)) {
      return false;
    }
    vorher = c;
  }
  return true;
}

bool veranstaltungsname_zu_lang(std::string_view name) {
  // Jedes Zeichen hat mindestens ein Byte: kurze Namen brauchen kein Zaehlen.
  if (name.size() <= HoechstlaengeVeranstaltungsname) return false;
  return textregeln::anzahl_zeichen(textregeln::trimme(name)) > HoechstlaengeVeranstaltungsname;
}

Ergebnis<fs::path> veranstaltungsordner(const Datenablage& ablage, std::string_view id) {
  if (!ist_veranstaltungs_id(id)) return fehler(veranstaltungsfehler(NichtGefundenText));
  auto ordner = veranstaltungen_ordner(ablage);
  if (!ordner) return ordner;
  return *ordner / std::string(id);
}

Ergebnis<VeranstaltungsPfade> veranstaltungs_pfade(const Datenablage& ablage, std::string_view id) {
  auto ordner = veranstaltungsordner(ablage, id);
  if (!ordner) return fehler(ordner.error());
  return VeranstaltungsPfade{
      .ordner = *ordner,
      .datenbank = *ordner / "kadu.db",
      .konfiguration = *ordner / "veranstaltung.json",
      .urkunden_layout = *ordner / "urkunden_layout.json",
      .schulstempel = *ordner / "schulstempel.png",
      .unterschrift = *ordner / "unterschrift.png",
      .testdaten_markierung = *ordner / "testdaten_erzeugt.txt",
  };
}

Ergebnis<fs::path> aktiv_json_pfad(const Datenablage& ablage) {
  auto ordner = veranstaltungen_ordner(ablage);
  if (!ordner) return ordner;
  return *ordner / "aktiv.json";
}

Ergebnis<fs::path> index_json_pfad(const Datenablage& ablage) {
  auto ordner = veranstaltungen_ordner(ablage);
  if (!ordner) return ordner;
  return *ordner / "index.json";
}

namespace {

// Die Arbeit der oeffentlichen Funktionen unten; sie laufen unter liste_des_prozesses.gesperrt().

// "index.json", wie es ist, oder was an seine Stelle treten muss: neu gebaut, wenn es
// fehlt (gebraucht, sobald Ordner da sind) oder kaputt ist (dann auch beiseitezulegen).
struct Indexstand {
  Ergebnis<std::string> inhalt;
  std::vector<JsonWert> liste;
  bool kaputt = false;
  bool neu_gebaut = false;
};

Ergebnis<Indexstand> lies_indexstand(const Datenablage& ablage, const fs::path& pfad) {
  Indexstand stand{lies_datei(pfad), {}, false, false};
  if (stand.inhalt) {
    const auto wert = lies_json_text(*stand.inhalt);
    if (wert && ist_brauchbarer_index(*wert)) {
      for (const auto& eintrag : *wert) {
        auto ordner = veranstaltungsordner(ablage, *text_mitglied(eintrag, "id"));
        if (ordner && ist_ordner(*ordner)) stand.liste.push_back(eintrag);
      }
      return stand;
    }
    stand.kaputt = true;
  } else {
    const auto* datei = std::get_if<DateiFehler>(&stand.inhalt.error().variante());
    stand.kaputt = datei == nullptr || datei->code != std::errc::no_such_file_or_directory;
  }
  auto liste = baue_index_neu(ablage);
  if (!liste) return fehler(liste.error());
  stand.liste = std::move(*liste);
  stand.neu_gebaut = true;
  return stand;
}

// Liest nur: eine fehlende oder kaputte "index.json" bleibt, wie sie ist.
Ergebnis<std::vector<JsonWert>> lies_index(const Datenablage& ablage) {
  auto pfad = index_json_pfad(ablage);
  if (!pfad) return fehler(pfad.error());
  auto stand = lies_indexstand(ablage, *pfad);
  if (!stand) return fehler(stand.error());
  return std::move(stand->liste);
}

// Wie lies_index, und schreibt den neu gebauten Index: der Schritt beim Start und vor
// jedem Aendern der Liste.
Ergebnis<std::vector<JsonWert>> repariere_index(const Datenablage& ablage) {
  auto pfad = index_json_pfad(ablage);
  if (!pfad) return fehler(pfad.error());
  auto stand = lies_indexstand(ablage, *pfad);
  if (!stand) return fehler(stand.error());
  if (!stand->neu_gebaut) return std::move(stand->liste);
  const bool kaputt = stand->kaputt;
  const auto& inhalt = stand->inhalt;
  std::vector<JsonWert> liste = std::move(stand->liste);
  if (kaputt && inhalt) {
    // Nie eine aeltere Kopie ueberschreiben; ein Fehler hier haelt den Neuaufbau nicht auf.
    fs::path kopie = *pfad;
    kopie += ".defekt-" + zeit_text(ablage.jetzt(), "%Y-%m-%d_%H-%M-%S");
    (void)schreibe_neue_datei(kopie_mit_zaehler(kopie), *inhalt, Dateirechte::Normal);
  }
  if (kaputt || !liste.empty()) {
    if (auto geschrieben = schreibe_index(ablage, liste); !geschrieben) return fehler(geschrieben.error());
  }
  return liste;
}

Ergebnis<std::vector<JsonWert>> liste(const Datenablage& ablage) {
  auto liste = lies_index(ablage);
  if (!liste) return liste;
  const auto schluessel = [](const JsonWert& e) -> std::string_view {
    const std::string* t = text_mitglied(e, "erstellt_am");
    return t != nullptr ? std::string_view(*t) : std::string_view();
  };
  std::stable_sort(liste->begin(), liste->end(),
                   [&](const JsonWert& a, const JsonWert& b) { return schluessel(a) > schluessel(b); });
  return liste;
}

Ergebnis<void> aktiviere(const Datenablage& ablage, std::string_view id) {
  auto ordner = veranstaltungsordner(ablage, id);
  if (!ordner) return fehler(ordner.error());
  if (!ist_ordner(*ordner)) return fehler(veranstaltungsfehler(NichtGefundenText));
  auto pfad = aktiv_json_pfad(ablage);
  if (!pfad) return fehler(pfad.error());
  JsonWert aktiv = JsonWert::object();
  aktiv["id"] = std::string(id);
  return schreibe_json(*pfad, aktiv);
}

// Die Id aus "aktiv.json", wenn ihr Ordner da ist; liest nur.
std::optional<std::string> aktiv_vermerkt(const Datenablage& ablage, const fs::path& pfad) {
  const auto aktiv = lies_json(pfad);
  if (!aktiv) return std::nullopt;
  const std::string* id = text_mitglied(*aktiv, "id");
  if (id == nullptr || id->empty()) return std::nullopt;
  auto ordner = veranstaltungsordner(ablage, *id);
  if (!ordner || !ist_ordner(*ordner)) return std::nullopt;
  return *id;
}

struct NeuerOrdner {
  std::string id;
  fs::path pfad;
  // Bis die Veranstaltung in der Liste steht: das Aufraeumen beim Start eines zweiten
  // Prozesses haelt den Ordner sonst fuer den Rest einer abgebrochenen Anlage.
  Deskriptor sperre;
};

// Die Id einer geloeschten Veranstaltung kommt nie wieder: Geraete halten Seiten und
// Werte mit ihr, und eine neue Datenbank darunter vergaebe dieselben Zeilen-Ids noch
// einmal. Je geloeschte Id eine leere Datei in diesem Ordner (kein Muster einer Id,
// also keine Veranstaltung).
constexpr const char* GeloeschteIdsOrdner = ".geloeschte-ids";

// Ob die Id frei ist: kein Ordner, und nie geloescht. Laesst sich das nicht pruefen, nicht.
bool id_frei(const fs::path& kandidat) {
  std::error_code f;
  if (fs::exists(fs::symlink_status(kandidat, f))) return false;
  struct stat angaben {};
  const fs::path vermerk = kandidat.parent_path() / GeloeschteIdsOrdner / kandidat.filename();
  return ::lstat(vermerk.c_str(), &angaben) != 0 && errno == ENOENT;
}

Ergebnis<void> merke_geloeschte_id(const fs::path& ordner) {
  const fs::path geloescht = ordner.parent_path() / GeloeschteIdsOrdner;
  if (auto angelegt = lege_ordner_an(geloescht); !angelegt) return fehler(std::move(angelegt.error()));
  return schreibe_atomar(geloescht / ordner.filename(), "");
}

// Legt den Ordner der ersten freien Id an. Entsteht ein Ordner zwischen Pruefen und
// Anlegen (ein anderer Prozess), gilt die naechste Id.
Ergebnis<NeuerOrdner> lege_freien_ordner_an(const Datenablage& ablage, const std::string& basis) {
  std::string id = basis;
  for (unsigned zaehler = 2;; ++zaehler) {
    auto kandidat = veranstaltungsordner(ablage, id);
    if (!kandidat) return fehler(kandidat.error());
    if (id_frei(*kandidat)) {
      const intern::Ordnersperre anlegen(kandidat->parent_path(), intern::Ordnersperre::Art::Geteilt);
      auto angelegt = lege_neuen_ordner_an(*kandidat);
      if (!angelegt) return fehler(std::move(angelegt.error()));
      if (*angelegt) {
        Deskriptor sperre(::open(kandidat->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Geteilt, denn gleich wird darin geschrieben (unter derselben geteilten Sperre).
        if (sperre.offen()) intern::sperre(sperre.get(), LOCK_SH);
        return NeuerOrdner{id, std::move(*kandidat), std::move(sperre)};
      }
    }
    id = basis + "-" + std::to_string(zaehler);
  }
}

// Was eine gescheiterte Anlage angelegt hat, kommt wieder weg; "index.json" bekommt
// seinen alten Inhalt (oder verschwindet, wenn es ihn vorher nicht gab).
void nimm_anlage_zurueck(const fs::path& ordner, const std::optional<fs::path>& index,
                         const std::optional<std::string>& alter_index) {
  if (index) {
    if (alter_index) {
      (void)schreibe_atomar(*index, *alter_index, Dateirechte::Normal);
    } else {
      ::unlink(index->c_str());
    }
  }
  std::error_code ignoriert;
  fs::remove_all(ordner, ignoriert);
}

// Die Einstellungen einer neuen Veranstaltung aus den gegebenen Werten und den Vorgaben.
Ergebnis<JsonWert> neue_einstellungen(const Datenablage& ablage, std::span<const Formularwert> werte) {
  const std::string* gegebener_name = erster_wert(werte, "veranstaltungsname");
  const std::string name(textregeln::trimme(gegebener_name != nullptr ? *gegebener_name : std::string()));
  if (name.empty()) return fehler(veranstaltungsfehler(NameFehltText));
  if (veranstaltungsname_zu_lang(name)) return fehler(veranstaltungsfehler(NameZuLangText));
  struct Feld {
    const char* schluessel;
    std::string vorgabe;
  };
  const Feld felder[] = {
      {"veranstaltungsname", name},
      {"veranstalter", std::string(StandardVeranstalter)},
      {"datum", ablage.datum},
      {"veranstaltungstyp", std::string(StandardVeranstaltungstyp)},
      {"wertungssystem", "wettkampf"},
      {"vergleichsgruppe", "klasse"},
  };
  JsonWert einstellungen = JsonWert::object();
  for (const auto& feld : felder) {
    const std::string* gegeben = erster_wert(werte, feld.schluessel);
    const std::string& wert = gegeben != nullptr && !gegeben->empty() ? *gegeben : feld.vorgabe;
    einstellungen[feld.schluessel] = std::string(textregeln::trimme(wert));
  }
  return einstellungen;
}

JsonWert neuer_eintrag(const Datenablage& ablage, const std::string& id, const JsonWert& einstellungen) {
  JsonWert eintrag = JsonWert::object();
  eintrag["id"] = id;
  eintrag["name"] = einstellungen["veranstaltungsname"];
  eintrag["datum"] = einstellungen["datum"];
  eintrag["erstellt_am"] = zeit_text(ablage.jetzt(), ZeitMuster);
  return eintrag;
}

// Haengt den Eintrag an die Liste (ein alter mit derselben Id faellt weg).
Ergebnis<void> trage_ein(const Datenablage& ablage, const JsonWert& eintrag, const std::string& id) {
  auto liste = repariere_index(ablage);
  if (!liste) return fehler(liste.error());
  ohne_id(*liste, id);
  liste->push_back(eintrag);
  return schreibe_index(ablage, *liste);
}

Ergebnis<JsonWert> lege_an(const Datenablage& ablage, std::span<const Formularwert> werte, Aktivierung aktivierung) {
  auto einstellungen = neue_einstellungen(ablage, werte);
  if (!einstellungen) return fehler(einstellungen.error());
  auto angelegt = lege_freien_ordner_an(ablage, basis_id((*einstellungen)["veranstaltungsname"].get<std::string>()));
  if (!angelegt) return fehler(angelegt.error());
  const std::string& id = angelegt->id;
  const fs::path& ordner = angelegt->pfad;

  // Jeder Fehler ab hier nimmt die ganze Anlage zurueck: auch ein Schritt, der schon
  // festgeschrieben war, gilt dann nicht mehr.
  if (auto f = schreibe_json(ordner / "veranstaltung.json", *einstellungen); !f) {
    nimm_anlage_zurueck(ordner, std::nullopt, std::nullopt);
    return fehler(f.error().zurueckgenommen());
  }
  JsonWert eintrag = neuer_eintrag(ablage, id, *einstellungen);

  auto index = index_json_pfad(ablage);
  if (!index) {
    nimm_anlage_zurueck(ordner, std::nullopt, std::nullopt);
    return fehler(index.error().zurueckgenommen());
  }
  // Der alte Inhalt erst nach einem Lesen: ein kaputter Index ist dann schon neu gebaut.
  if (auto gelesen = repariere_index(ablage); !gelesen) {
    nimm_anlage_zurueck(ordner, std::nullopt, std::nullopt);
    return fehler(gelesen.error().zurueckgenommen());
  }
  std::optional<std::string> alter_index;
  if (auto alt = lies_datei(*index)) alter_index = std::move(*alt);
  if (auto f = trage_ein(ablage, eintrag, id); !f) {
    nimm_anlage_zurueck(ordner, std::nullopt, std::nullopt);
    return fehler(f.error().zurueckgenommen());
  }

  if (aktivierung == Aktivierung::Ja) {
    if (auto f = aktiviere(ablage, id); !f) {
      nimm_anlage_zurueck(ordner, *index, alter_index);
      return fehler(f.error().zurueckgenommen());
    }
  }
  return eintrag;
}

// Die vermerkte aktive Veranstaltung; liest nur.
Ergebnis<std::optional<std::string>> aktive(const Datenablage& ablage) {
  auto pfad = aktiv_json_pfad(ablage);
  if (!pfad) return fehler(pfad.error());
  return aktiv_vermerkt(ablage, *pfad);
}

// Die vermerkte, sonst die neueste (dann vermerkt), sonst eine neue mit den Vorgaben.
Ergebnis<std::string> stelle_aktive_her(const Datenablage& ablage) {
  auto vermerkt = aktive(ablage);
  if (!vermerkt) return fehler(vermerkt.error());
  if (*vermerkt) return std::move(**vermerkt);

  auto neueste = liste(ablage);
  if (!neueste) return fehler(neueste.error());
  if (neueste->empty()) {
    auto nochmal = lies_index(ablage);
    if (!nochmal) return fehler(nochmal.error());
    if (nochmal->empty()) {
      const auto werte = vorgaben(ablage);
      if (auto neu = lege_an(ablage, werte, Aktivierung::Ja); !neu) return fehler(neu.error());
    }
    neueste = liste(ablage);
    if (!neueste) return fehler(neueste.error());
  }
  std::string id;
  if (!neueste->empty()) {
    if (const std::string* t = text_mitglied(neueste->front(), "id")) id = *t;
  }
  if (auto aktiviert = aktiviere(ablage, id); !aktiviert) return fehler(aktiviert.error());
  return id;
}

// Eine Veranstaltung, die nicht mehr in der Liste steht, deren Ordner aber noch da ist:
// er traegt den Vermerk der unfertigen Anlage und ist gesperrt, bis er weg ist. Stirbt
// der Prozess dazwischen, entfernt der naechste Start den Ordner (ohne Listeneintrag,
// mit Vermerk, ungesperrt), wie den Rest einer abgebrochenen Einfuhr.
struct Ausgetragen {
  fs::path ordner;
  Deskriptor sperre;  // nicht offen: es gab keinen Ordner
  // Die Liste ohne sie ist festgeschrieben, aber nicht sicher auf der Platte: ausgetragen
  // ist sie trotzdem, und wer loescht, meldet das am Ende.
  std::optional<DatenFehler> nicht_sicher;
};

// Vermerk in den Ordner, dann die Liste ohne die Id; scheitert die Liste, geht der
// Vermerk wieder.
Ergebnis<Ausgetragen> trage_aus(const Datenablage& ablage, std::string_view id) {
  auto ordner = veranstaltungsordner(ablage, id);
  if (!ordner) return fehler(ordner.error());
  Ausgetragen ausgetragen{*ordner, Deskriptor(), std::nullopt};
  const fs::path vermerk = *ordner / std::string(intern::AnlageVermerk);
  if (ist_ordner(*ordner)) {
    ausgetragen.sperre = Deskriptor(::open(ordner->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ausgetragen.sperre.offen()) return fehler(DatenFehler::datei_errno(errno, *ordner));
    intern::sperre(ausgetragen.sperre.get(), LOCK_SH);
    if (auto f = schreibe_atomar(vermerk, ""); !f) {
      // Ein Vermerk, der nicht sicher steht, soll keinen Neustart den Ordner loeschen lassen.
      if (f.error().festgeschrieben()) ::unlink(vermerk.c_str());
      return fehler(f.error().zurueckgenommen());
    }
  }
  auto liste = repariere_index(ablage);
  if (liste) {
    ohne_id(*liste, id);
    if (auto f = schreibe_index(ablage, *liste); !f) {
      if (f.error().festgeschrieben()) {
        ausgetragen.nicht_sicher = std::move(f.error());
      } else {
        liste = std::unexpected(std::move(f.error()));
      }
    }
  }
  if (!liste) {
    if (ausgetragen.sperre.offen()) ::unlink(vermerk.c_str());
    return fehler(std::move(liste.error()).zurueckgenommen());
  }
  intern::halte_an(intern::Haltepunkt::VeranstaltungAusgetragen);
  return ausgetragen;
}

// Der Ordner zuletzt, und darin der Vermerk zuletzt: bis er weg ist, erkennt ein
// Start, was uebrig blieb.
Ergebnis<void> entferne_ordner(const Ausgetragen& ausgetragen) {
  if (!ausgetragen.sperre.offen()) return {};
  const fs::path& ordner = ausgetragen.ordner;
  std::vector<fs::path> eintraege;
  std::error_code f;
  for (fs::directory_iterator it(ordner, f), ende; !f && it != ende; it.increment(f)) {
    if (it->path().filename() != intern::AnlageVermerk) eintraege.push_back(it->path());
  }
  if (f) return fehler(DatenFehler::datei(f, ordner));
  for (const fs::path& eintrag : eintraege) {
    fs::remove_all(eintrag, f);
    if (f) return fehler(DatenFehler::datei(f, eintrag));
  }
  fs::remove_all(ordner, f);
  if (f) return fehler(DatenFehler::datei(f, ordner));
  return {};
}

Ergebnis<void> entferne(const Datenablage& ablage, std::string_view id) {
  auto ausgetragen = trage_aus(ablage, id);
  if (!ausgetragen) return fehler(ausgetragen.error());
  if (auto f = entferne_ordner(*ausgetragen); !f) return f;
  if (ausgetragen->nicht_sicher) return fehler(std::move(*ausgetragen->nicht_sicher));
  return {};
}

// Die aktive nach dem Austragen der geloeschten: nennt "aktiv.json" keine vorhandene,
// wird eine aktiv wie beim Start; war die geloeschte aktiv, der letzte Listeneintrag
// oder eine neue mit den Vorgaben.
Ergebnis<void> waehle_aktive_nach(const Datenablage& ablage, const std::optional<std::string>& aktiv, bool war_aktiv) {
  if (!aktiv) {
    if (auto neu = stelle_aktive_her(ablage); !neu) return fehler(neu.error());
    return {};
  }
  if (!war_aktiv) return {};
  auto liste = repariere_index(ablage);
  if (!liste) return fehler(liste.error());
  if (!liste->empty()) {
    if (const std::string* naechste = text_mitglied(liste->back(), "id")) return aktiviere(ablage, *naechste);
  }
  const auto werte = vorgaben(ablage);
  if (auto neu = lege_an(ablage, werte, Aktivierung::Ja); !neu) return fehler(neu.error());
  return {};
}

Ergebnis<void> loesche(const Datenablage& ablage, std::string_view id) {
  auto ordner = veranstaltungsordner(ablage, id);
  if (!ordner) return fehler(ordner.error());
  if (!ist_ordner(*ordner)) return fehler(veranstaltungsfehler(NichtGefundenText));

  auto aktiv = aktive(ablage);
  if (!aktiv) return fehler(aktiv.error());
  const bool war_aktiv = *aktiv == id;

  // Erst die Liste, dann "aktiv.json", zuletzt der Ordner: ein Absturz laesst nie einen
  // Listeneintrag ohne Ordner oder eine aktive Veranstaltung, die es nicht gibt. Davor
  // der Vermerk der Id (eine gescheiterte Anlage, die `entferne` zuruecknimmt, sah kein Geraet).
  if (auto gemerkt = merke_geloeschte_id(*ordner); !gemerkt) return fehler(gemerkt.error());
  auto ausgetragen = trage_aus(ablage, id);
  if (!ausgetragen) return fehler(ausgetragen.error());
  auto gewaehlt = waehle_aktive_nach(ablage, *aktiv, war_aktiv);
  // Ausgetragen ist sie schon: der Ordner geht auch, wenn keine andere aktiv wurde.
  auto entfernt = entferne_ordner(*ausgetragen);
  if (!gewaehlt) return gewaehlt;
  if (!entfernt) return entfernt;
  if (ausgetragen->nicht_sicher) return fehler(std::move(*ausgetragen->nicht_sicher));
  return {};
}

}  // namespace

Ergebnis<std::vector<JsonWert>> lies_veranstaltungsindex(const Datenablage& ablage) {
  return liste_des_prozesses.gesperrt([&] { return lies_index(ablage); });
}

Ergebnis<std::vector<JsonWert>> liste_veranstaltungen(const Datenablage& ablage) {
  return liste_des_prozesses.gesperrt([&] { return liste(ablage); });
}

Ergebnis<std::string> aktive_veranstaltung(const Datenablage& ablage) {
  // Fast jede Anfrage fragt hier; wer nur liest, wartet nicht auf die Sperre.
  auto id = aktive(ablage);
  if (!id) return fehler(std::move(id.error()));
  if (!*id) return fehler(veranstaltungsfehler(KeineAktiveText));
  return std::move(**id);
}

Ergebnis<std::string> stelle_aktive_veranstaltung_her(const Datenablage& ablage) {
  return liste_des_prozesses.gesperrt([&]() -> Ergebnis<std::string> {
    if (auto repariert = repariere_index(ablage); !repariert) return fehler(repariert.error());
    return stelle_aktive_her(ablage);
  });
}

Ergebnis<JsonWert> lege_veranstaltung_an(const Datenablage& ablage, std::span<const Formularwert> werte,
                                         Aktivierung aktivierung) {
  return liste_des_prozesses.gesperrt([&] { return lege_an(ablage, werte, aktivierung); });
}

Ergebnis<void> aktiviere_veranstaltung(const Datenablage& ablage, std::string_view id) {
  return liste_des_prozesses.gesperrt([&] { return aktiviere(ablage, id); });
}

Ergebnis<VeranstaltungsKopf> veranstaltungs_kopfdaten(const Datenablage& ablage, std::string_view id) {
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return fehler(pfade.error());
  JsonWert objekt = lies_json(pfade->konfiguration).value_or(JsonWert::object());
  if (!objekt.is_object()) objekt = JsonWert::object();
  return VeranstaltungsKopf{
      .veranstaltungsname = json_text_oder(objekt, "veranstaltungsname", ablage.veranstaltungsname),
      .veranstalter = json_text_oder(objekt, "veranstalter", ablage.veranstalter),
      .datum = json_text_oder(objekt, "datum", ablage.datum),
      .veranstaltungstyp = json_text_oder(objekt, "veranstaltungstyp", ablage.veranstaltungstyp),
  };
}


Ergebnis<void> entferne_veranstaltung(const Datenablage& ablage, std::string_view id) {
  return liste_des_prozesses.gesperrt([&] { return entferne(ablage, id); });
}

Ergebnis<void> loesche_veranstaltung(const Datenablage& ablage, std::string_view id) {
  return liste_des_prozesses.gesperrt([&] { return loesche(ablage, id); });
}

Ergebnis<JsonWert> intern::nimm_veranstaltung_auf(const Datenablage& ablage, std::span<const Formularwert> werte,
                                                  std::span<const Formularwert> zusaetzlich,
                                                  TemporaererOrdner& vorbereitet) {
  return liste_des_prozesses.gesperrt([&]() -> Ergebnis<JsonWert> {
    auto einstellungen = neue_einstellungen(ablage, werte);
    if (!einstellungen) return fehler(einstellungen.error());
    for (const auto& [schluessel, wert] : zusaetzlich) (*einstellungen)[schluessel] = wert;
    if (auto f = schreibe_json(vorbereitet.pfad() / "veranstaltung.json", *einstellungen); !f) return fehler(f.error());
    const fs::path vermerk = vorbereitet.pfad() / std::string(AnlageVermerk);
    if (auto f = schreibe_atomar(vermerk, ""); !f) return fehler(f.error());

    const std::string basis = basis_id((*einstellungen)["veranstaltungsname"].get<std::string>());
    std::string id = basis;
    for (unsigned zaehler = 2;; ++zaehler) {
      auto kandidat = veranstaltungsordner(ablage, id);
      if (!kandidat) return fehler(kandidat.error());
      const std::error_code f =
          id_frei(*kandidat) ? vorbereitet.benenne_um(*kandidat) : std::make_error_code(std::errc::file_exists);
      if (!f) break;
      if (f != std::errc::file_exists && f != std::errc::directory_not_empty) {
        return fehler(DatenFehler::datei(f, *kandidat));
      }
      id = basis + "-" + std::to_string(zaehler);
    }
    halte_an(Haltepunkt::AnlageUmbenannt);

    const JsonWert eintrag = neuer_eintrag(ablage, id, *einstellungen);
    // Scheitert der Eintrag, raeumt `vorbereitet` den Ordner weg; ein Eintrag, der schon
    // im Index steht, gilt ohne Ordner nicht: die Aufnahme ist ganz zurueckgenommen.
    if (auto f = trage_ein(ablage, eintrag, id); !f) return fehler(f.error().zurueckgenommen());
    halte_an(Haltepunkt::AnlageEingetragen);
    // Steht der Eintrag, ist die Veranstaltung fertig; ein liegengebliebener Vermerk
    // wird beim naechsten Start ebenso weggeraeumt.
    ::unlink((vorbereitet.pfad() / std::string(AnlageVermerk)).c_str());
    vorbereitet.behalten();
    return eintrag;
  });
}

std::optional<std::set<std::string>> intern::ids_im_index(const Datenablage& ablage) {
  const auto wert = lies_json(ablage.datenordner / "veranstaltungen" / "index.json");
  if (!wert || !ist_brauchbarer_index(*wert)) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& eintrag : *wert) ids.insert(*text_mitglied(eintrag, "id"));
  return ids;
}

}  // namespace kadu_daten
