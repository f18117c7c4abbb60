#include "kadu-server/sitzung.hpp"
#include "kadu-daten/ordner/geraetesitzungen.hpp"
#include "kadu-daten/ordner/netzwerk.hpp"
#include "kadu-daten/ordner/netzwerk_pin.hpp"
#include "kadu-server/tests/schichten_hilfen.hpp"
#include "testhilfen/ordner.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>

namespace {

using kadu_server::sitzung::Flash;
using kadu_server::sitzung::Sitzung;
using kadu_server::sitzung::Sitzungsspeicher;
using kadu_server::sitzung::Zeitpunkt;
using namespace std::chrono_literals;

// Ein Speicher mit einer Uhr, die der Test stellt.
struct Gestellt {
  std::shared_ptr<Zeitpunkt> jetzt = std::make_shared<Zeitpunkt>(Zeitpunkt{} + 1000h);
  std::shared_ptr<Sitzungsspeicher> speicher =
      std::make_shared<Sitzungsspeicher>([z = jetzt] { return *z; });
  // Ohne Adresse jede Id von einem eigenen Geraet: so zaehlt nur die Grenze des ganzen Speichers.
  Sitzung sitzung(std::string id, std::optional<std::string> client = std::nullopt) const {
    std::string adresse = client.value_or("geraet-" + id);
    return Sitzung(std::move(id), speicher, std::move(adresse));
  }
  void warte(std::chrono::steady_clock::duration d) const { *jetzt += d; }
};

std::string id(int n) {
  std::string s = std::to_string(n);
  return std::string(64 - s.size(), '0') + s;
}

TEST(Sitzungsspeicher, WerteUndFlashMeldungen) {
  Gestellt g;
  const Sitzung s = g.sitzung(id(1));
  EXPECT_FALSE(g.speicher->vorhanden(id(1)));
  EXPECT_EQ(s.wert("a"), std::nullopt);
  s.entfernen("a");
  EXPECT_EQ(s.flash_nehmen(), std::vector<Flash>{});
  EXPECT_FALSE(g.speicher->vorhanden(id(1)));  // Lesen legt nichts an

  s.setzen("a", "1");
  s.setzen("a", "2");
  EXPECT_EQ(s.wert("a"), "2");
  s.flash("info", std::string("eins"));
  s.flash("error", std::string_view("zwei"));
  EXPECT_EQ(s.flash_nehmen(), (std::vector<Flash>{{"info", "eins"}, {"error", "zwei"}}));
  EXPECT_EQ(s.flash_nehmen(), std::vector<Flash>{});
  s.entfernen("a");
  EXPECT_EQ(s.wert("a"), std::nullopt);
  EXPECT_TRUE(g.speicher->vorhanden(id(1)));
}

TEST(Sitzungsspeicher, SchreibenRaeumtNachEinemTagAuf) {
  Gestellt g;
  g.sitzung(id(1)).setzen("x", "1");
  g.sitzung(id(2)).setzen("x", "1");
  g.warte(86399s);
  g.sitzung(id(2)).flash("info", "frisch");
  g.warte(1s);
  // id(1) ist jetzt 86400 s alt, wird aber erst beim naechsten Schreiben entfernt.
  EXPECT_TRUE(g.speicher->vorhanden(id(1)));
  EXPECT_EQ(g.sitzung(id(1)).wert("x"), "1");
  g.sitzung(id(3)).setzen("y", "1");
  EXPECT_FALSE(g.speicher->vorhanden(id(1)));
  EXPECT_TRUE(g.speicher->vorhanden(id(2)));

  // Ein alter, noch nicht entfernter Eintrag wird beim Schreiben unter derselben Id neu und leer.
  g.warte(86400s);
  const Sitzung s3 = g.sitzung(id(3));
  s3.flash("info", "neu");
  EXPECT_EQ(s3.wert("y"), std::nullopt);
  EXPECT_EQ(g.speicher->anzahl(), 1u);

  // Eine Uhr, die zurueckspringt, laesst Eintraege stehen.
  *g.jetzt -= 1000s;
  g.sitzung(id(4)).setzen("z", "1");
  EXPECT_TRUE(g.speicher->vorhanden(id(3)));
}

TEST(Sitzungsspeicher, VollerSpeicherVerdraengtDenAeltesten) {
  Gestellt g;
  for (int i = 0; i < 2000; ++i) {
    g.sitzung(id(i)).setzen("n", "1");
    g.warte(1s);
  }
  g.sitzung(id(0)).setzen("n", "2");  // hat einen Eintrag: nichts wird verdraengt
  EXPECT_EQ(g.speicher->anzahl(), 2000u);
  g.sitzung(id(5000)).flash("info", "neu");
  EXPECT_EQ(g.speicher->anzahl(), 2000u);
  EXPECT_TRUE(g.speicher->vorhanden(id(0)));   // eben beschrieben
  EXPECT_FALSE(g.speicher->vorhanden(id(1)));  // der am laengsten nicht beschriebene
  EXPECT_TRUE(g.speicher->vorhanden(id(5000)));

  // Raeumt das Schreiben etwas weg, wird nichts verdraengt.
  g.warte(86400s - 1500s);
  g.sitzung(id(6000)).setzen("n", "1");
  EXPECT_FALSE(g.speicher->vorhanden(id(2)));
  EXPECT_TRUE(g.speicher->vorhanden(id(1999)));
  EXPECT_LT(g.speicher->anzahl(), 2000u);
}

TEST(Sitzungsspeicher, EineAdresseVerdraengtNurIhreEigenenSitzungen) {
  Gestellt g;
  g.sitzung(id(1), "127.0.0.2").setzen("netzwerk_pin_bestaetigt", "1");
  g.warte(1s);
  for (int i = 100; i < 2200; ++i) {
    g.sitzung(id(i), "127.0.0.3").flash("error", "Falsche PIN.");
    g.warte(1s);
  }
  constexpr int JeClient = kadu_server::sitzung::MaxSitzungenJeClient;
  EXPECT_TRUE(g.speicher->vorhanden(id(1)));  // der aelteste Eintrag, aber einer anderen Adresse
  EXPECT_EQ(g.speicher->anzahl(), 1u + JeClient);
  for (int i = 2200 - JeClient; i < 2200; ++i) EXPECT_TRUE(g.speicher->vorhanden(id(i))) << i;  // die juengsten bleiben
  EXPECT_FALSE(g.speicher->vorhanden(id(2200 - JeClient - 1)));

  // Ein Eintrag, den es schon gibt, zaehlt nicht neu und verdraengt nichts.
  g.sitzung(id(2199), "127.0.0.3").setzen("n", "1");
  EXPECT_TRUE(g.speicher->vorhanden(id(2200 - JeClient)));
}

// Beide Grenzen verdraengen einen unbestaetigten Eintrag vor einem bestaetigten oder
// einem des Hauptrechners, auch wenn der geschuetzte der aelteste ist.
TEST(Sitzungsspeicher, GrenzenVerdraengenUnbestaetigteZuerst) {
  Gestellt g;
  g.sitzung(id(1), "127.0.0.2").setzen("netzwerk_pin_bestaetigt", "1");
  g.sitzung(id(2), "127.0.0.1").setzen("filter:urkunden", "klasse=5a");
  g.warte(1s);
  // Eine Adresse an ihrer eigenen Grenze: ihr bestaetigter Eintrag bleibt.
  g.sitzung(id(3), "127.0.0.4").setzen("netzwerk_pin_bestaetigt", "1");
  for (int i = 10; i < 10 + 2 * static_cast<int>(kadu_server::sitzung::MaxSitzungenJeClient); ++i) {
    g.warte(1s);
    g.sitzung(id(i), "127.0.0.4").flash("info", "x");
  }
  EXPECT_TRUE(g.speicher->vorhanden(id(3)));
  // Viele Adressen an der Grenze des Speichers.
  for (int i = 1000; i < 5000; ++i) {
    g.warte(1s);
    g.sitzung(id(i)).flash("info", "x");
  }
  EXPECT_EQ(g.speicher->anzahl(), kadu_server::sitzung::MaxSitzungen);
  for (int geschuetzt : {1, 2, 3}) EXPECT_TRUE(g.speicher->vorhanden(id(geschuetzt))) << geschuetzt;
  EXPECT_TRUE(g.speicher->vorhanden(id(4999)));
  EXPECT_FALSE(g.speicher->vorhanden(id(1000)));
}

TEST(Sitzungsspeicher, ErneuertBehaeltDenInhaltUnterNeuerId) {
  Gestellt g;
  const Sitzung alt = g.sitzung(id(1), "127.0.0.2");
  alt.flash("info", "bleibt");
  alt.setzen("a", "1");
  auto neu = alt.erneuert();
  ASSERT_TRUE(neu.has_value());
  EXPECT_TRUE(kadu_server::sitzung::ist_sitzungs_id(neu->id()));
  EXPECT_NE(neu->id(), alt.id());
  EXPECT_EQ(neu->client(), "127.0.0.2");
  EXPECT_FALSE(g.speicher->vorhanden(alt.id()));
  EXPECT_EQ(alt.wert("a"), std::nullopt);
  EXPECT_EQ(neu->wert("a"), "1");
  EXPECT_EQ(neu->flash_nehmen(), (std::vector<Flash>{{"info", "bleibt"}}));

  // Ohne Eintrag: nur eine neue Id, angelegt wird nichts.
  auto leer = g.sitzung(id(2)).erneuert();
  ASSERT_TRUE(leer.has_value());
  EXPECT_FALSE(g.speicher->vorhanden(leer->id()));
  EXPECT_EQ(g.speicher->anzahl(), 1u);
}

// Die Sitzungsschicht ohne Server: eine Anfrage mit Cookie-Zeilen.
struct Schichtlauf {
  std::shared_ptr<Sitzungsspeicher> speicher = std::make_shared<Sitzungsspeicher>();
  kadu_server::Schichtstapel stapel;
  std::function<void(const Sitzung&, kadu_server::Antwort&)> innen = [](const Sitzung&, kadu_server::Antwort&) {};
  std::string gesehene_id;

  explicit Schichtlauf(kadu_server::sitzung::Zufallsquelle zufall = {}) {
    stapel.setzen(kadu_server::Schichtplatz::sitzung_zuordnen,
                  kadu_server::sitzung::sitzung_zuordnen(speicher, std::move(zufall)));
  }
  kadu_server::Antwort lauf(std::vector<std::string> cookies, std::string client = "127.0.0.1") {
    http_adapter::Anfrage roh{.methode = "GET", .ziel = "/", .version = 11, .kopfzeilen = {},
                              .gegenstelle = http_adapter::Gegenstelle{.ip = std::move(client), .port = 50000},
                              .koerper = {}, .koerper_zu_gross = false};
    for (auto& c : cookies) roh.kopfzeilen.push_back({"Cookie", std::move(c)});
    kadu_server::Anfrage anfrage(roh);
    kadu_server::Innen handler = [this](kadu_server::Anfrage& a) {
      const auto* s = a.erweiterungen().finden<Sitzung>();
      gesehene_id = s ? s->id() : "";
      auto antwort = kadu_server::Antwort::text("ok");
      if (s) innen(*s, antwort);
      return antwort;
    };
    return schichten_test::bearbeiten(stapel, anfrage, handler);
  }
};

TEST(Sitzungsschicht, CookieWirdNurFuerBekannteGueltigeIdsWiederverwendet) {
  Schichtlauf s;
  const std::string bekannt = std::string(32, 'a') + std::string(32, 'b');
  s.speicher->setzen({bekannt, "127.0.0.1"}, "x", "1");
  struct Fall {
    std::vector<std::string> cookies;
    bool wiederverwendet;
  };
  const Fall faelle[] = {
      {{"kadu_sitzung=" + bekannt}, true},
      {{"andere=1;  kadu_sitzung=" + bekannt + " ; x=y"}, true},
      {{"a=1", "kadu_sitzung=" + bekannt}, true},
      {{"kadu_sitzung=" + std::string(32, 'A') + std::string(32, 'b')}, false},  // Grossbuchstaben: andere Id
      {{"kadu_sitzung=" + bekannt.substr(1)}, false},
      {{"kadu_sitzung=" + bekannt + "c"}, false},
      {{"kadu_sitzung=" + bekannt.substr(1) + "g"}, false},
      {{"kadu_sitzung=falsch; kadu_sitzung=" + bekannt}, false},  // das erste entscheidet
      {{"kadu_sitzung =" + bekannt}, false},
      {{"kadu_sitzung=" + bekannt + "\x01"}, false},
      {{"kadu_sitzung"}, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.cookies.back());
    auto antwort = s.lauf(f.cookies);
    EXPECT_EQ(s.gesehene_id == bekannt, f.wiederverwendet);
    EXPECT_EQ(s.gesehene_id.size(), 64u);
    EXPECT_EQ(antwort.kopf("set-cookie"), nullptr);  // nichts gespeichert, kein Cookie
  }
  EXPECT_EQ(s.speicher->anzahl(), 1u);  // neue Ids, die nichts speichern, bleiben vergessen
}

TEST(Sitzungsschicht, NeueSitzungMitInhaltBekommtIhrCookie) {
  Schichtlauf s;
  s.innen = [](const Sitzung& sitzung, kadu_server::Antwort&) { sitzung.flash("info", "x"); };
  auto antwort = s.lauf({});
  ASSERT_NE(antwort.kopf("set-cookie"), nullptr);
  EXPECT_EQ(*antwort.kopf("set-cookie"), "kadu_sitzung=" + s.gesehene_id + "; HttpOnly; Path=/; SameSite=Lax");
  EXPECT_EQ(s.gesehene_id.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Dieselbe Sitzung beim naechsten Mal: kein neues Cookie.
  const std::string erste = s.gesehene_id;
  auto wieder = s.lauf({"kadu_sitzung=" + erste});
  EXPECT_EQ(s.gesehene_id, erste);
  EXPECT_EQ(wieder.kopf("set-cookie"), nullptr);
}

TEST(Sitzungsschicht, ErneuerteSitzungBekommtDasCookieDerNeuenId) {
  Schichtlauf s;
  std::string neue_id;
  s.innen = [&](const Sitzung& sitzung, kadu_server::Antwort& antwort) {
    auto neu = sitzung.erneuert();
    ASSERT_TRUE(neu.has_value());
    neu->setzen("netzwerk_pin_bestaetigt", "1");
    neue_id = neu->id();
    antwort.erweiterungen.setzen(kadu_server::sitzung::NeueSitzung{neue_id});
  };
  // Eine bekannte Id, wie ein Angreifer sie vorher untergeschoben haben koennte.
  const std::string alt = std::string(64, 'c');
  s.speicher->flash({alt, "127.0.0.2"}, "error", "vorher");
  auto antwort = s.lauf({"kadu_sitzung=" + alt}, "127.0.0.2");
  EXPECT_EQ(s.gesehene_id, alt);
  ASSERT_NE(antwort.kopf("set-cookie"), nullptr);
  EXPECT_EQ(*antwort.kopf("set-cookie"), "kadu_sitzung=" + neue_id + "; HttpOnly; Path=/; SameSite=Lax");
  EXPECT_FALSE(s.speicher->vorhanden(alt));
  EXPECT_EQ(s.speicher->wert(neue_id, "netzwerk_pin_bestaetigt"), "1");

  // Die alte Id fuehrt danach nicht mehr zur bestaetigten Sitzung.
  s.innen = [](const Sitzung&, kadu_server::Antwort&) {};
  s.lauf({"kadu_sitzung=" + alt}, "127.0.0.2");
  EXPECT_NE(s.gesehene_id, alt);
  EXPECT_NE(s.gesehene_id, neue_id);
}

// Ein kopiertes Cookie: von einer anderen Adresse aus ist es keine Sitzung, und was
// die andere Adresse dann speichert, landet in einer eigenen.
TEST(Sitzungsschicht, CookieGiltNurAnDerAdresseSeinerSitzung) {
  Schichtlauf s;
  const std::string telefon = std::string(64, 'd');
  s.speicher->setzen({telefon, "127.0.0.2"}, "netzwerk_pin_bestaetigt", "1");
  s.lauf({"kadu_sitzung=" + telefon}, "127.0.0.2");
  EXPECT_EQ(s.gesehene_id, telefon);
  for (const char* fremd : {"127.0.0.3", "127.0.0.1", "::1"}) {
    SCOPED_TRACE(fremd);
    s.innen = [](const Sitzung& sitzung, kadu_server::Antwort&) {
      EXPECT_EQ(sitzung.wert("netzwerk_pin_bestaetigt"), std::nullopt);
      sitzung.flash("info", "eigene");
    };
    auto antwort = s.lauf({"kadu_sitzung=" + telefon}, fremd);
    EXPECT_NE(s.gesehene_id, telefon);
    ASSERT_NE(antwort.kopf("set-cookie"), nullptr);
    EXPECT_EQ(antwort.kopf("set-cookie")->find(telefon), std::string::npos);
  }
  EXPECT_EQ(s.speicher->wert(telefon, "netzwerk_pin_bestaetigt"), "1");
  EXPECT_EQ(s.speicher->flash_nehmen(telefon), std::vector<Flash>{});
}

// Die Ablage im Datenordner: ein Speicher auf einer Systemuhr, die der Test stellt.
class Ablage : public testhilfen::TempOrdner {
 protected:
  std::shared_ptr<Sitzungsspeicher> neuer_speicher() {
    return std::make_shared<Sitzungsspeicher>([z = monoton_] { return *z; },
                                              kadu_server::sitzung::Sitzungsablage{ordner(), [w = wand_] { return *w; }});
  }
  // Beide Uhren gehen weiter; ein Neustart beginnt die monotone von vorn.
  void warte(std::chrono::seconds d) {
    *monoton_ += d;
    *wand_ += d;
  }
  void neustart() { *monoton_ = Zeitpunkt{} + 5h; }
  std::filesystem::path datei() const { return ordner() / "geraetesitzungen.json"; }
  // Der Zugangsstand des Datenordners: unter ihm bestaetigt die PIN-Seite.
  std::string stand() const { return kadu_daten::zugangsstand(ordner()); }

  std::shared_ptr<Zeitpunkt> monoton_ = std::make_shared<Zeitpunkt>(Zeitpunkt{} + 1000h);
  std::shared_ptr<std::chrono::system_clock::time_point> wand_ =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::sys_days{std::chrono::June / 18 / 2026});
};

TEST_F(Ablage, BestaetigteGeraeteUeberstehenDenNeustartUndLaufenAb) {
  const std::string telefon = id(1), unbestaetigt = id(2), hauptrechner = id(3);
  {
    auto speicher = neuer_speicher();
    Sitzung(telefon, speicher, "127.0.0.2").flash("info", "vor dem Neustart");
    EXPECT_FALSE(std::filesystem::exists(datei()));  // noch nichts, das ueberdauern muss
    Sitzung(telefon, speicher, "127.0.0.2").setzen("netzwerk_pin_bestaetigt", stand());
    Sitzung(unbestaetigt, speicher, "127.0.0.2").flash("error", "Falsche PIN.");
    Sitzung(hauptrechner, speicher, "127.0.0.1").setzen("netzwerk_pin_bestaetigt", stand());
  }
  ASSERT_TRUE(std::filesystem::exists(datei()));
  EXPECT_EQ(testhilfen::rechte(datei()), 0600u);
  // Nur der SHA-256 der Id: wer die Datei liest, hat kein Cookie.
  const std::string inhalt = testhilfen::lies(datei());
  EXPECT_EQ(inhalt.find(telefon), std::string::npos) << inhalt;
  EXPECT_NE(inhalt.find(*kadu_daten::sitzungsschluessel(telefon)), std::string::npos) << inhalt;
  EXPECT_EQ(kadu_daten::lies_geraetesitzungen(ordner()).size(), 1u);

  warte(3600s);
  neustart();
  auto speicher = neuer_speicher();
  EXPECT_EQ(speicher->anzahl(), 1u);
  EXPECT_TRUE(speicher->vorhanden(telefon, "127.0.0.2"));
  EXPECT_FALSE(speicher->vorhanden(telefon, "127.0.0.3"));
  EXPECT_EQ(speicher->wert(telefon, "netzwerk_pin_bestaetigt"), stand());
  EXPECT_TRUE(speicher->pin_bestaetigt(telefon));
  EXPECT_EQ(speicher->flash_nehmen(telefon), std::vector<Flash>{});  // Meldungen ueberdauern nicht
  for (const auto& weg : {unbestaetigt, hauptrechner}) EXPECT_FALSE(speicher->vorhanden(weg)) << weg;

  // Das Alter zaehlt weiter: nach einem Tag ohne Schreiben ist die Sitzung fort, auch
  // ueber einen weiteren Neustart.
  warte(86400s - 3600s - 1s);
  neustart();
  EXPECT_TRUE(neuer_speicher()->vorhanden(telefon));
  warte(1s);
  neustart();
  EXPECT_FALSE(neuer_speicher()->vorhanden(telefon));
}

TEST_F(Ablage, BeschreibenHaeltDieSitzungAmLebenImTaktDerAblage) {
  const std::string telefon = id(1);
  auto speicher = neuer_speicher();
  const Sitzung s(telefon, speicher, "127.0.0.2");
  s.setzen("netzwerk_pin_bestaetigt", stand());
  const auto zuletzt = [&] { return kadu_daten::lies_geraetesitzungen(ordner()).at(0).zuletzt; };
  const auto anfang = zuletzt();
  warte(59s);
  s.flash("info", "x");
  EXPECT_EQ(zuletzt(), anfang);  // unter dem Takt: die Datei bleibt
  warte(1s);
  s.setzen("filter:urkunden", "klasse=5a");
  EXPECT_EQ(zuletzt(), anfang + 60);

  // Eine abgelaufene Sitzung verschwindet mit dem naechsten Schreiben auch aus der Datei.
  warte(86400s);
  Sitzung(id(2), speicher, "127.0.0.4").flash("info", "x");
  EXPECT_FALSE(std::filesystem::exists(datei()));
}

// Neue PIN, entfernte PIN, Netzwerk aus: jedes andere Geraet muss neu herein, im
// Speicher und in der Ablage; der Hauptrechner bleibt angemeldet.
TEST_F(Ablage, AbmeldenBeendetAlleGeraeteUndBehaeltDenHauptrechner) {
  auto speicher = neuer_speicher();
  Sitzung(id(1), speicher, "127.0.0.2").setzen("netzwerk_pin_bestaetigt", stand());
  Sitzung(id(2), speicher, "10.0.0.7").setzen("netzwerk_pin_bestaetigt", stand());
  Sitzung(id(3), speicher, "127.0.0.3").flash("error", "Falsche PIN.");
  Sitzung(id(4), speicher, "127.0.0.1").setzen("filter:urkunden", "klasse=5a");
  Sitzung(id(5), speicher, "::1").flash("success", "PIN gesetzt");
  ASSERT_EQ(kadu_daten::lies_geraetesitzungen(ordner()).size(), 2u);
  speicher->geraete_abmelden(stand());
  for (int weg : {1, 2, 3}) EXPECT_FALSE(speicher->vorhanden(id(weg))) << weg;
  EXPECT_EQ(speicher->wert(id(4), "filter:urkunden"), "klasse=5a");
  EXPECT_TRUE(speicher->vorhanden(id(5), "::1"));
  EXPECT_FALSE(std::filesystem::exists(datei()));
  neustart();
  EXPECT_EQ(neuer_speicher()->anzahl(), 0u);
}

// Was nicht von diesem Programm stammt, laedt der Start nicht; der Hauptrechner braucht
// keine PIN, sein Eintrag zaehlt nicht.
TEST_F(Ablage, NurGueltigeEintraegeAndererGeraeteKommenZurueck) {
  const auto jetzt = std::chrono::duration_cast<std::chrono::seconds>(wand_->time_since_epoch()).count();
  const std::vector<kadu_daten::GespeicherteSitzung> abgelegt{
      {*kadu_daten::sitzungsschluessel(id(1)), "127.0.0.2", jetzt, stand()},
      {*kadu_daten::sitzungsschluessel(id(2)), "127.0.0.1", jetzt, stand()},
      {*kadu_daten::sitzungsschluessel(id(3)), "127.0.0.3", jetzt - 86400, stand()}};
  ASSERT_TRUE(kadu_daten::schreibe_geraetesitzungen(ordner(), abgelegt));
  auto speicher = neuer_speicher();
  EXPECT_EQ(speicher->anzahl(), 1u);
  EXPECT_TRUE(speicher->vorhanden(id(1), "127.0.0.2"));
  testhilfen::schreibe(datei(), "kaputt");
  EXPECT_EQ(neuer_speicher()->anzahl(), 0u);
}

// Eine abgelegte Zeit vor der Uhr: knapp davor zaehlt sie als eben beschrieben; weiter
// davor ging die Uhr zurueck (ein Schulrechner mit leerer Uhrbatterie startet Jahre
// zu frueh), und die Sitzung gilt als abgelaufen. Ebenso eine Zeit, die keine sein kann
// (vor 1970, am Rand der 64 Bit), ohne dass ihr Alter ueberlaeuft.
TEST_F(Ablage, EineZeitWeitVorDerUhrIstAbgelaufen) {
  const auto jetzt = std::chrono::duration_cast<std::chrono::seconds>(wand_->time_since_epoch()).count();
  const std::int64_t grenze = kadu_server::sitzung::AblageZukunftHoechstens.count();
  struct Fall {
    const char* name;
    std::int64_t zuletzt;
    bool gilt;
  };
  const Fall faelle[] = {
      {"jetzt", jetzt, true},
      {"an der Grenze voraus", jetzt + grenze, true},
      {"eine Sekunde weiter", jetzt + grenze + 1, false},
      {"drei Jahre voraus", jetzt + 3 * 365 * 86400, false},
      {"kleinste Zahl", std::numeric_limits<std::int64_t>::min(), false},
      {"kleinste Zahl plus 10^9 Sekunden", std::numeric_limits<std::int64_t>::min() + 1'000'000'000, false},
      {"groesste Zahl", std::numeric_limits<std::int64_t>::max(), false},
      {"eine Sekunde vor 1970", -1, false},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    const std::vector<kadu_daten::GespeicherteSitzung> abgelegt{
        {*kadu_daten::sitzungsschluessel(id(1)), "127.0.0.2", fall.zuletzt, stand()}};
    ASSERT_TRUE(kadu_daten::schreibe_geraetesitzungen(ordner(), abgelegt));
    neustart();
    auto speicher = neuer_speicher();
    EXPECT_EQ(speicher->pin_bestaetigt(id(1)), fall.gilt);
    if (!fall.gilt) continue;
    // Voraus zaehlt als eben beschrieben: ein Tag spaeter ist sie fort.
    warte(86400s);
    Sitzung(id(2), speicher, "127.0.0.4").flash("info", "x");
    EXPECT_FALSE(speicher->vorhanden(id(1)));
    *wand_ -= 86400s;
  }
}

// Eine Bestaetigung gilt nur unter dem Zugangsstand, unter dem die PIN geprueft wurde:
// eine, die waehrend einer neuen PIN noch mit der alten ankam, laesst im Speicher
// niemanden herein, und in der Ablage kommt sie beim Start nicht zurueck.
TEST_F(Ablage, BestaetigtNurUnterDemStandDerPruefung) {
  ASSERT_TRUE(kadu_daten::setze_netzwerk_pin(ordner(), "123456"));
  auto speicher = neuer_speicher();
  const std::string alter_stand = speicher->zugangsstand();
  EXPECT_EQ(alter_stand, stand());
  Sitzung(id(1), speicher, "127.0.0.2").setzen("netzwerk_pin_bestaetigt", alter_stand);
  EXPECT_TRUE(speicher->pin_bestaetigt(id(1)));

  ASSERT_TRUE(kadu_daten::setze_netzwerk_pin(ordner(), "654321"));
  ASSERT_TRUE(speicher->geraete_abmelden(stand()));
  EXPECT_NE(speicher->zugangsstand(), alter_stand);
  EXPECT_EQ(speicher->zugangsstand(), stand());
  // Die Seite pruefte die alte PIN noch vor dem Wechsel und bestaetigt erst danach.
  Sitzung(id(2), speicher, "127.0.0.3").setzen("netzwerk_pin_bestaetigt", alter_stand);
  EXPECT_FALSE(speicher->pin_bestaetigt(id(2)));
  Sitzung(id(3), speicher, "127.0.0.4").setzen("netzwerk_pin_bestaetigt", stand());
  EXPECT_TRUE(speicher->pin_bestaetigt(id(3)));
  ASSERT_EQ(kadu_daten::lies_geraetesitzungen(ordner()).size(), 2u);

  neustart();
  auto danach = neuer_speicher();
  EXPECT_FALSE(danach->vorhanden(id(2)));
  EXPECT_TRUE(danach->pin_bestaetigt(id(3)));
}

// Laesst sich die Ablage nicht entfernen, sagt das Abmelden es; im Speicher sind die
// Geraete trotzdem fort.
TEST_F(Ablage, AbmeldenSagtWennDieAblageBleibt) {
  auto speicher = neuer_speicher();
  Sitzung(id(1), speicher, "127.0.0.2").setzen("netzwerk_pin_bestaetigt", stand());
  ASSERT_TRUE(std::filesystem::exists(datei()));
  std::filesystem::remove(datei());
  std::filesystem::create_directories(datei() / "drin");
  const auto abgemeldet = speicher->geraete_abmelden(stand());
  ASSERT_FALSE(abgemeldet);
  EXPECT_EQ(abgemeldet.error().art(), kadu_daten::DatenFehlerArt::Datei);
  EXPECT_FALSE(speicher->vorhanden(id(1)));
  std::filesystem::remove_all(datei());
  EXPECT_TRUE(speicher->geraete_abmelden(stand()));
}

// Die Zufallsbytes kommen gepuffert in Bloecken: auch ueber mehrere Bloecke hinweg
// ist jede Id neu.
TEST(Sitzungsschicht, NeueIdsSindUeberVieleAnfragenVerschieden) {
  std::set<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    auto id = kadu_server::sitzung::neue_sitzungs_id({});
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(kadu_server::sitzung::ist_sitzungs_id(*id)) << *id;
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 300u);
}

TEST(Sitzungsschicht, OhneZufallGibtEsKeineSitzung) {
  Schichtlauf s([](std::size_t) -> std::expected<std::vector<std::uint8_t>, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::function_not_supported));
  });
  bool gelaufen = false;
  s.innen = [&](const Sitzung&, kadu_server::Antwort&) { gelaufen = true; };
  auto antwort = s.lauf({});
  EXPECT_EQ(antwort.status, 500);
  EXPECT_EQ(*antwort.kopf("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(antwort.koerper.daten(), kadu_server::sitzung::KeinZufallText);
  EXPECT_FALSE(gelaufen);
}

}  // namespace
