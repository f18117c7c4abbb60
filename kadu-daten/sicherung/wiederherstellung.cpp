#include "kadu-daten/sicherung/wiederherstellung.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/datenbank/schema.hpp"
#include "kadu-daten/grundlagen/dateien.hpp"
#include "kadu-daten/intern/ordnersperre.hpp"
#include "kadu-daten/intern/temp_ordner.hpp"
#include "kadu-daten/intern/testhaken.hpp"
#include "kadu-daten/ordner/veranstaltungen.hpp"
#include "kadu-daten/sicherung/archiv_import.hpp"
#include "kadu-daten/sicherung/sicherung.hpp"
#include "plattform/text/text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>

namespace kadu_daten {

namespace fs = std::filesystem;

namespace {

// Die Eintraege einer Sicherung; alle anderen liest das Einspielen nie.
constexpr std::string_view Eintraege[] = {"kadu.db",          "veranstaltung.json", "urkunden_layout.json",
                                          "schulstempel.png", "unterschrift.png",   VorlagenEintraege[0],
                                          VorlagenEintraege[1], VorlagenEintraege[2]};

bool ist_vorlage(std::string_view name) {
  return std::find(std::begin(VorlagenEintraege), std::end(VorlagenEintraege), name) != std::end(VorlagenEintraege);
}

std::unexpected<EinspielFehler> abbruch(DatenFehler f) { return std::unexpected(EinspielFehler{false, std::move(f)}); }

bool vorhanden(const fs::path& pfad) {
  struct stat st {};
  return ::lstat(pfad.c_str(), &st) == 0;
}

// Was der Vermerk festhaelt: genug, um das Einsetzen nach einem Abbruch zu wiederholen
// (jeder Schritt laesst sich wiederholen) oder die Sicherung davor einzusetzen.
struct Plan {
  std::string arbeitsordner;           // Name im Veranstaltungsordner
  std::vector<std::string> eintraege;  // die der Eintraege, die das Archiv mitbrachte
  bool migrieren = false;              // die Veranstaltung war beim Einspielen die aktive
  std::string sicherung;               // Dateiname der Sicherung davor
  std::string stempel;                 // fuer beiseitegelegte Begleiter der Datenbank

  bool hat(std::string_view name) const {
    return std::find(eintraege.begin(), eintraege.end(), name) != eintraege.end();
  }
};

std::string als_text(const Plan& plan) {
  JsonWert wert = JsonWert::object();
  wert["arbeitsordner"] = plan.arbeitsordner;
  wert["eintraege"] = plan.eintraege;
  wert["migrieren"] = plan.migrieren;
  wert["sicherung"] = plan.sicherung;
  wert["stempel"] = plan.stempel;
  return json_eingerueckt(wert);
}

std::optional<Plan> lies_plan(const fs::path& vermerk) {
  const auto wert = lies_json(vermerk);
  if (!wert || !wert->is_object()) return std::nullopt;
  const auto text = [&](const char* schluessel) -> const std::string* {
    const auto it = wert->find(schluessel);
    return it != wert->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const auto eintraege = wert->find("eintraege");
  const auto migrieren = wert->find("migrieren");
  if (!text("arbeitsordner") || !text("sicherung") || !text("stempel") || eintraege == wert->end() ||
      !eintraege->is_array() || migrieren == wert->end() || !migrieren->is_boolean()) {
    return std::nullopt;
  }
  Plan plan{*text("arbeitsordner"), {}, migrieren->get<bool>(), *text("sicherung"), *text("stempel")};
  // Nur die eigenen Namen: der Vermerk nennt nie einen Pfad ausserhalb des Ordners.
  if (!plan.arbeitsordner.starts_with(WiederherstellungsArbeitsordner) || plan.arbeitsordner.find('/') != std::string::npos) {
    return std::nullopt;
  }
  for (const auto& e : *eintraege) {
    if (!e.is_string() || std::find(std::begin(Eintraege), std::end(Eintraege), e.get<std::string>()) == std::end(Eintraege)) {
      return std::nullopt;
    }
    plan.eintraege.push_back(e.get<std::string>());
  }
  return plan;
}

// Das entpackte, gepruefte Archiv im Arbeitsordner.
struct Vorbereitet {
  intern::TemporaererOrdner arbeit;
  std::vector<std::string> eintraege;
};

Ergebnis<Vorbereitet> bereite_vor(const Datenablage& ablage, const VeranstaltungsPfade& pfade,
                                  std::string_view archiv) {
  auto arbeit = intern::TemporaererOrdner::lege_gesperrt_an(pfade.ordner, WiederherstellungsArbeitsordner);
  if (!arbeit) return fehler(arbeit.error());
  const fs::path& ordner = arbeit->pfad();
  auto namen = entpacke_archiv(archiv, ordner, Eintraege);
  if (!namen) return fehler(std::move(namen.error()));
  const auto im_archiv = [&](std::string_view name) {
    return std::find(namen->begin(), namen->end(), name) != namen->end();
  };
  if (!im_archiv("kadu.db") || !im_archiv("veranstaltung.json")) return fehler(veranstaltungsfehler(SicherungUnvollstaendigText));

  if (auto f = pruefe_datenbank(ordner / "kadu.db", ablage.schluessel, Neuanlage::Verboten); !f) return fehler(f.error());
  const auto einstellungen = lies_json(ordner / "veranstaltung.json");
  if (!einstellungen || !einstellungen->is_object() || !einstellungen->contains("veranstaltungsname")) {
    return fehler(veranstaltungsfehler(KonfigurationUngueltigText));
  }
  if (im_archiv("urkunden_layout.json") && !lies_json(ordner / "urkunden_layout.json")) {
    return fehler(veranstaltungsfehler(LayoutUngueltigText));
  }
  Vorbereitet vorbereitet{std::move(*arbeit), {}};
  for (const std::string_view name : Eintraege) {
    if (im_archiv(name)) vorbereitet.eintraege.emplace_back(name);
  }
  return vorbereitet;
}

// Die eingespielte Datenbank vergibt keine id, die die ersetzte schon vergeben hatte:
// ein Geraet kann Werte fuer Zeilen halten, die die Sicherung nicht kennt, und die
// duerfen nie auf neuen Zeilen landen. Gelesen unmittelbar vor dem Kopieren.
Ergebnis<void> uebernimm_vergebene_ids(const Datenablage& ablage, const fs::path& neu, const fs::path& live) {
  VergebeneIds ids;
  {
    auto alt = oeffne_datenbank(live, ablage.schluessel, Neuanlage::Verboten);
    if (!alt) return fehler(alt.error());
    auto bekannt = bekannte_ids(*alt);
    if (!bekannt) return fehler(bekannt.error());
    ids = *bekannt;
  }
  auto kopie = oeffne_datenbank(neu, ablage.schluessel, Neuanlage::Verboten);
  if (!kopie) return fehler(kopie.error());
  auto eigene = bekannte_ids(*kopie);
  if (!eigene) return fehler(eigene.error());
  return hebe_vergebene_ids(*kopie, ids.hoechste(*eigene));
}

// Die Datenbank ist gueltig: das Engine-Backup schreibt in die Datei, die andere
// Verbindungen offen halten, in einer Transaktion. Sonst wird sie ersetzt, und was von
// ihrem Journal liegt, kommt vorher beiseite: ein altes "-wal" wuerde sonst auf die neue
// Datei angewandt.
Ergebnis<void> ersetze_datenbank(const Datenablage& ablage, const fs::path& neu, const fs::path& live,
                                 const std::string& stempel) {
  if (datenbank_gueltig(live, ablage.schluessel)) {
    if (auto ids = uebernimm_vergebene_ids(ablage, neu, live); !ids) return ids;
    return kopiere_datenbank(neu, live, ablage.schluessel, ablage.schluessel);
  }
  for (const std::string_view anhang : {"-wal", "-shm"}) {
    const fs::path begleiter = pfad_mit_anhang(live, anhang);
    if (!vorhanden(begleiter)) continue;
    const fs::path beiseite =
        verbinde_pfad(live, begleiter.filename().string() + std::string(BeiseiteAnhang) + stempel);
    if (auto f = benenne_um(begleiter, beiseite); !f) return fehler(DatenFehler::datei(f.error(), begleiter));
  }
  return verschiebe_datei(neu, live);
}

Ergebnis<void> migriere(const Datenablage& ablage, const fs::path& live) {
  auto db = oeffne_datenbank(live, ablage.schluessel, Neuanlage::Verboten);
  if (!db) return fehler(db.error());
  // Die Sicherung vor dem Einspielen steht schon fuer diesen Stand.
  auto migriert = migriere_schema(*db, ohne_fortschritt);
  if (!migriert) return fehler(migriert.error());
  return {};
}

// Wie weit ein gescheitertes Einsetzen kam.
enum class Stand {
  Vorher,     // nichts ersetzt (nur die Datenbank scheiterte, in ihrer Transaktion)
  Halb,       // einiges ersetzt: der Vermerk muss bleiben
  Ganz,       // alles ersetzt, nur die Migration scheiterte (das naechste Oeffnen migriert)
  Fehlt,      // im Arbeitsordner fehlt, was noch einzusetzen waere
};
struct Einsetzfehler {
  Stand stand;
  DatenFehler fehler;
};

// Setzt ein, was der Plan nennt, in einer Reihenfolge, die sich nach einem Abbruch an
// jeder Stelle wiederholen laesst: was schon umbenannt ist, fehlt im Arbeitsordner.
std::expected<void, Einsetzfehler> setze_ein(const Datenablage& ablage, const VeranstaltungsPfade& pfade,
                                             const Plan& plan, bool wiederholt) {
  const fs::path arbeit = pfade.ordner / plan.arbeitsordner;
  const auto scheitert = [](Stand stand, DatenFehler f) { return std::unexpected(Einsetzfehler{stand, std::move(f)}); };
  const auto fehlt = [&](std::string_view name) {
    return scheitert(Stand::Fehlt, veranstaltungsfehler("Im Arbeitsordner der Wiederherstellung fehlt " +
                                                        std::string(name) + "."));
  };
  // Nach einem Abbruch kann schon Spaeteres ersetzt sein: dann ist nichts mehr "vorher".
  const Stand frueh = wiederholt ? Stand::Halb : Stand::Vorher;

  const fs::path db = arbeit / "kadu.db";
  if (vorhanden(db)) {
    if (wiederholt) {
      if (auto f = pruefe_datenbank(db, ablage.schluessel, Neuanlage::Verboten); !f) return fehlt("kadu.db");
    }
    if (auto f = ersetze_datenbank(ablage, db, pfade.datenbank, plan.stempel); !f) return scheitert(frueh, f.error());
  } else if (!datenbank_gueltig(pfade.datenbank, ablage.schluessel)) {
    return fehlt("kadu.db");
  }
  intern::halte_an(intern::Haltepunkt::WiederherstellungSchritt);

  std::vector<std::pair<std::string_view, fs::path>> dateien{
      {"veranstaltung.json", pfade.konfiguration},
      {"urkunden_layout.json", pfade.urkunden_layout},
      {"schulstempel.png", pfade.schulstempel},
      {"unterschrift.png", pfade.unterschrift},
  };
  for (const std::string_view name : VorlagenEintraege) dateien.emplace_back(name, pfade.ordner / std::string(name));
  for (const auto& [name, ziel_pfad] : dateien) {
    const fs::path* ziel = &ziel_pfad;
    const fs::path quelle = arbeit / std::string(name);
    if (!plan.hat(name)) {
      // Eine Vorlage, die die Sicherung nicht traegt, bleibt: aeltere Sicherungen
      // kannten keine, und ihr Fehlen heisst dort nicht, dass es keine gab.
      if (ist_vorlage(name)) continue;
      if (::unlink(ziel->c_str()) != 0 && errno != ENOENT) return scheitert(Stand::Halb, DatenFehler::datei_errno(errno, *ziel));
    } else if (vorhanden(quelle)) {
      if (auto f = verschiebe_datei(quelle, *ziel); !f) return scheitert(Stand::Halb, f.error());
    } else if (!vorhanden(*ziel)) {
      return fehlt(name);
    }
    intern::halte_an(intern::Haltepunkt::WiederherstellungSchritt);
  }
  if (auto f = synchronisiere(pfade.ordner); !f) return scheitert(Stand::Halb, f.error());

  // Zuletzt: eine gescheiterte Migration laesst eine ganze Veranstaltung zurueck.
  if (plan.migrieren) {
    if (auto f = migriere(ablage, pfade.datenbank); !f) return scheitert(Stand::Ganz, f.error());
    intern::halte_an(intern::Haltepunkt::WiederherstellungSchritt);
  }
  return {};
}

// Entfernt den Vermerk (der Deskriptor haelt ihn bis danach gesperrt) und dann den Arbeitsordner.
void raeume_ab(const VeranstaltungsPfade& pfade, const Plan& plan) {
  ::unlink((pfade.ordner / std::string(WiederherstellungsVermerk)).c_str());
  (void)synchronisiere(pfade.ordner);
  intern::halte_an(intern::Haltepunkt::WiederherstellungFertig);
  std::error_code ignoriert;
  fs::remove_all(pfade.ordner / plan.arbeitsordner, ignoriert);
}

// Ein liegender Vermerk, gesperrt fuer diesen Prozess; nichts, wenn es keinen gibt oder
// (ohne Warten) ein anderer Prozess ihn haelt.
std::optional<Deskriptor> nimm_vermerk(const fs::path& vermerk, bool warten) {
  for (;;) {
    Deskriptor fd(::open(vermerk.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.offen()) return std::nullopt;
    if (warten) {
      intern::sperre(fd.get(), LOCK_EX);
    } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      return std::nullopt;
    }
    // Wer ihn hielt, kann ihn inzwischen entfernt oder ersetzt haben.
    struct stat offen {}, jetzt {};
    if (::fstat(fd.get(), &offen) == 0 && ::stat(vermerk.c_str(), &jetzt) == 0 && offen.st_ino == jetzt.st_ino &&
        offen.st_dev == jetzt.st_dev) {
      return fd;
    }
    if (::stat(vermerk.c_str(), &jetzt) != 0) return std::nullopt;
  }
}

std::expected<void, Einsetzfehler> setze_vorbereitet_ein(const Datenablage& ablage, const VeranstaltungsPfade& pfade,
                                                         Vorbereitet& vorbereitet, const Plan& plan,
                                                         Deskriptor& vermerk, Ersetzen ersetzen);

// Setzt die Sicherung davor wieder ein, unter einem neuen Vermerk, der den alten ersetzt.
Ergebnis<void> nimm_zurueck(const Datenablage& ablage, std::string_view id, const VeranstaltungsPfade& pfade,
                            const Plan& alt, Deskriptor& vermerk) {
  const auto pfad = sicherungsdatei_pfad(ablage, id, alt.sicherung);
  if (!pfad) return fehler(veranstaltungsfehler("Die Sicherung " + alt.sicherung + " ist nicht mehr da."));
  auto archiv = lies_datei(*pfad);
  if (!archiv) return fehler(archiv.error());
  auto vorbereitet = bereite_vor(ablage, pfade, *archiv);
  if (!vorbereitet) return fehler(vorbereitet.error());
  const Plan plan{vorbereitet->arbeit.pfad().filename().string(), vorbereitet->eintraege, alt.migrieren,
                  alt.sicherung, zeit_text(ablage.jetzt(), DateinamenZeitformat)};
  std::error_code ignoriert;
  fs::remove_all(pfade.ordner / alt.arbeitsordner, ignoriert);
  if (auto f = setze_vorbereitet_ein(ablage, pfade, *vorbereitet, plan, vermerk, Ersetzen::Ja);
      !f && f.error().stand != Stand::Ganz) {
    return fehler(std::move(f.error().fehler));
  }
  return {};
}

// Vermerk schreiben (ersetzt einen eigenen, gesperrten alten, oder entsteht neu),
// einsetzen, aufraeumen. Bleibt der Vermerk nach einem Fehler liegen, bleibt auch der
// Arbeitsordner: der naechste Start setzt daraus ein.
std::expected<void, Einsetzfehler> setze_vorbereitet_ein(const Datenablage& ablage, const VeranstaltungsPfade& pfade,
                                                         Vorbereitet& vorbereitet, const Plan& plan,
                                                         Deskriptor& vermerk, Ersetzen ersetzen) {
  auto neu = schreibe_gesperrt(pfade.ordner / std::string(WiederherstellungsVermerk), als_text(plan), ersetzen);
  if (!neu) return std::unexpected(Einsetzfehler{Stand::Vorher, std::move(neu.error())});
  vermerk = std::move(*neu);
  intern::halte_an(intern::Haltepunkt::WiederherstellungSchritt);
  auto eingesetzt = setze_ein(ablage, pfade, plan, ersetzen == Ersetzen::Ja);
  if (!eingesetzt && eingesetzt.error().stand != Stand::Vorher && eingesetzt.error().stand != Stand::Ganz) {
    vorbereitet.arbeit.behalten();
    return eingesetzt;
  }
  raeume_ab(pfade, plan);
  vorbereitet.arbeit.behalten();
  return eingesetzt;
}

// Fuehrt zu Ende, was der gehaltene Vermerk nennt.
Ergebnis<Abschluss> schliesse_ab(const Datenablage& ablage, std::string_view id, const VeranstaltungsPfade& pfade,
                                 Deskriptor& vermerk) {
  const auto plan = lies_plan(pfade.ordner / std::string(WiederherstellungsVermerk));
  if (!plan) return fehler(veranstaltungsfehler("Der Vermerk der Wiederherstellung ist unlesbar."));
  auto eingesetzt = setze_ein(ablage, pfade, *plan, true);
  if (eingesetzt || eingesetzt.error().stand == Stand::Ganz) {
    raeume_ab(pfade, *plan);
    return Abschluss::Abgeschlossen;
  }
  if (eingesetzt.error().stand != Stand::Fehlt) return fehler(std::move(eingesetzt.error().fehler));
  if (auto f = nimm_zurueck(ablage, id, pfade, *plan, vermerk); !f) return fehler(f.error());
  return Abschluss::Zurueckgenommen;
}

}  // namespace

std::expected<void, EinspielFehler> spiele_sicherung_ein(const Datenablage& ablage, std::string_view id,
                                                         std::string_view archiv, std::string_view aktive_id) {
  auto vorher = erstelle_sicherung(ablage, id, AnlassWiederherstellung, Rohkopie::Ja);
  if (!vorher) return std::unexpected(EinspielFehler{true, std::move(vorher.error())});
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return abbruch(pfade.error());

  auto vorbereitet = bereite_vor(ablage, *pfade, archiv);
  if (!vorbereitet) return abbruch(std::move(vorbereitet.error()));
  intern::halte_an(intern::Haltepunkt::WiederherstellungBereit);
  const Plan plan{vorbereitet->arbeit.pfad().filename().string(), vorbereitet->eintraege, aktive_id == id,
                  vorher->filename().string(), zeit_text(ablage.jetzt(), DateinamenZeitformat)};

  const fs::path vermerk_pfad = pfade->ordner / std::string(WiederherstellungsVermerk);
  for (int versuch = 0;; ++versuch) {
    Deskriptor vermerk;
    auto eingesetzt = setze_vorbereitet_ein(ablage, *pfade, *vorbereitet, plan, vermerk, Ersetzen::Nein);
    if (eingesetzt) return {};
    const auto* datei = std::get_if<DateiFehler>(&eingesetzt.error().fehler.variante());
    if (versuch >= 100 || eingesetzt.error().stand != Stand::Vorher || datei == nullptr ||
        datei->code != std::errc::file_exists) {
      return abbruch(std::move(eingesetzt.error().fehler));
    }
    // Ein Vermerk liegt schon: eine andere Wiederherstellung laeuft (warten, bis sie
    // fertig ist), oder eine abgebrochene (erst zu Ende fuehren).
    if (auto alt = nimm_vermerk(vermerk_pfad, true)) {
      if (auto f = schliesse_ab(ablage, id, *pfade, *alt); !f) return abbruch(std::move(f.error()));
    }
  }
}

Ergebnis<Abschluss> schliesse_wiederherstellung_ab(const Datenablage& ablage, std::string_view id) {
  auto pfade = veranstaltungs_pfade(ablage, id);
  if (!pfade) return fehler(pfade.error());
  auto vermerk = nimm_vermerk(pfade->ordner / std::string(WiederherstellungsVermerk), false);
  if (!vermerk) return Abschluss::Nichts;
  return schliesse_ab(ablage, id, *pfade, *vermerk);
}

std::uint64_t groesse_in_kb(std::uintmax_t bytes) {
  const double kb = std::nearbyint(static_cast<double>(bytes) / 1024.0);  // Rundung zur geraden Zahl
  std::uint64_t ganz = 0;
  if (kb >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    ganz = std::numeric_limits<std::uint64_t>::max();
  } else if (kb > 0) {
    ganz = static_cast<std::uint64_t>(kb);
  }
  return std::max<std::uint64_t>(ganz, 1);
}

Ergebnis<std::vector<Sicherungseintrag>> liste_sicherungen(const fs::path& ordner) {
  std::vector<Sicherungseintrag> liste;
  std::error_code f;
  if (!fs::is_directory(ordner, f)) return liste;
  fs::directory_iterator it(ordner, f);
  if (f) return fehler(DatenFehler::datei(f, ordner));
  for (; it != fs::directory_iterator(); it.increment(f)) {
    if (f) break;
    const std::string name = textregeln::utf8_ersetzt(it->path().filename().native());
    const auto treffer = pruefe_sicherungsname(name);
    if (!treffer) continue;
    std::error_code g;
    if (!fs::is_regular_file(it->path(), g)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) return fehler(DatenFehler::datei_errno(errno, it->path()));
    Sicherungseintrag eintrag;
    eintrag.name = name;
    const auto anlass = anlass_gruppe(*treffer);
    eintrag.art = anlass ? anlass_text(*anlass) : "regelmäßig";
    using namespace std::chrono;
    const auto seit_epoche = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
    eintrag.zeitpunkt = lokale_zeit(system_clock::time_point(duration_cast<system_clock::duration>(seit_epoche)));
    eintrag.groesse_kb = groesse_in_kb(static_cast<std::uintmax_t>(st.st_size));
    liste.push_back(std::move(eintrag));
  }
  // Ein Eintrag, der sich nicht lesen liess, faellt weg; der Rest des Ordners zaehlt.
  std::stable_sort(liste.begin(), liste.end(), [](const Sicherungseintrag& a, const Sicherungseintrag& b) {
    if (!a.zeitpunkt || !b.zeitpunkt) return a.zeitpunkt.has_value() && !b.zeitpunkt.has_value();
    return *a.zeitpunkt > *b.zeitpunkt;
  });
  return liste;
}

}  // namespace kadu_daten
