#include "kadu-server/sitzung.hpp"

#include <gtest/gtest.h>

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
  Sitzung sitzung(std::string id) const { return Sitzung(std::move(id), speicher); }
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

// Die Sitzungsschicht ohne Server: eine Anfrage mit Cookie-Zeilen.
struct Schichtlauf {
  std::shared_ptr<Sitzungsspeicher> speicher = std::make_shared<Sitzungsspeicher>();
  kadu_server::Schichtstapel stapel;
  std::function<void(const Sitzung&)> innen = [](const Sitzung&) {};
  std::string gesehene_id;

  explicit Schichtlauf(kadu_server::sitzung::Zufallsquelle zufall = {}) {
    stapel.setzen(kadu_server::Schichtplatz::sitzung_zuordnen,
                  kadu_server::sitzung::sitzung_zuordnen(speicher, std::move(zufall)));
  }
  kadu_server::Antwort lauf(std::vector<std::string> cookies) {
    http_adapter::Anfrage roh{.methode = "GET", .ziel = "/", .version = 11, .kopfzeilen = {}, .gegenstelle = {},
                              .koerper = {}, .koerper_zu_gross = false};
    for (auto& c : cookies) roh.kopfzeilen.push_back({"Cookie", std::move(c)});
    kadu_server::Anfrage anfrage(roh);
    kadu_server::Innen handler = [this](kadu_server::Anfrage& a) {
      const auto* s = a.erweiterungen().finden<Sitzung>();
      gesehene_id = s ? s->id() : "";
      if (s) innen(*s);
      return kadu_server::Antwort::text("ok");
    };
    return stapel.bearbeiten(anfrage, handler);
  }
};

TEST(Sitzungsschicht, CookieWirdNurFuerBekannteGueltigeIdsWiederverwendet) {
  Schichtlauf s;
  const std::string bekannt = std::string(32, 'a') + std::string(32, 'b');
  s.speicher->setzen(bekannt, "x", "1");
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
  s.innen = [](const Sitzung& sitzung) { sitzung.flash("info", "x"); };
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
  s.innen = [&](const Sitzung&) { gelaufen = true; };
  auto antwort = s.lauf({});
  EXPECT_EQ(antwort.status, 500);
  EXPECT_EQ(*antwort.kopf("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(antwort.koerper.daten(), kadu_server::sitzung::KeinZufallText);
  EXPECT_FALSE(gelaufen);
}

}  // namespace
