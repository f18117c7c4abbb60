/*
 * Renders small text templates through the program state and compares the resulting strings. The
 * fixture replaces the state's template environment, and rendere() loads the active event, calls
 * the state's render function and turns a failure at either step into a text that starts with
 * "FEHLER: ". kontext() builds the request by hand with a session under one fixed id, so a test
 * that queues flash messages under the same id finds them in the rendered page.
 */
#include "kadu-server/zustand.hpp"

#include <gtest/gtest.h>

#include "kadu-server/seite.hpp"
#include "kadu-server/tests/rahmen_hilfen.hpp"

namespace {

namespace fs = std::filesystem;
using kadu_server::AnfrageKontext;
using schablone::Abbildung;
using schablone::Wert;

// Shared by kontext() and the flash test: messages are queued through one session object and read
// through another, which works only while both carry the same id.
const std::string Id = std::string(64, 'c');

class Rendern : public rahmen_test::Datenordner {
 protected:
  // The environment is filled before it is moved into the state, and a template that is not
  // accepted stops the setup with its name.
  void SetUp() override {
    rahmen_test::Datenordner::SetUp();
    zustand_ = bauen();
    // Kleine Vorlagen statt der Seiten des Programms, ohne HTML-Maskierung: je ein Aspekt.
    auto umgebung = std::make_shared<schablone::Umgebung>();
    schablone::standard_methoden(*umgebung);
    // position.txt and falscher_typ.txt are accepted here and must fail only when rendered: one
    // passes the flag by position, the other passes 1 instead of a boolean.
    const std::pair<const char*, const char*> vorlagen[] = {
        {"werte.txt",
         "{{ version }}|{{ veranstaltung }}|{{ request.path }}|{{ aktive_veranstaltungs_id }}|{{ pin_mindestlaenge }}"},
        {"netz.txt", "{% if netzwerk_ip %}ja{% else %}nein{% endif %}|{{ netzwerk_ip }}|"
                      "{{ request.environ.get('SERVER_PORT', 5000) }}|{{ ist_hauptrechner }}|{{ testdaten_markiert }}"},
        {"zweimal.txt",
         "{{ get_flashed_messages(with_categories=true) }}/{{ get_flashed_messages(with_categories=true) }}"},
        {"texte.txt", "{{ get_flashed_messages() }}"},
        {"ohne.txt", "keine Meldungen"},
        {"position.txt", "{{ get_flashed_messages(true) }}"},
        {"falscher_typ.txt", "{{ get_flashed_messages(with_categories=1) }}"},
    };
    for (const auto& [name, quelle] : vorlagen) ASSERT_TRUE(umgebung->hinzufuegen(name, quelle)) << name;
    zustand_->vorlagen_umgebung = std::move(umgebung);
  }

  AnfrageKontext kontext(std::string port = "80", bool hauptrechner = true) const {
    return {.pfad = "/seite",
            .port = std::move(port),
            .sitzung = kadu_server::sitzung::Sitzung(Id, zustand_->sitzungen, "127.0.0.1"),
            .client = "127.0.0.1",
            .methode = "GET",
            .ist_hauptrechner = hauptrechner};
  }
  // Without a context the request comes from the main machine on port 80. The event is loaded anew
  // on each call, so a change in the data folder between two calls can reach the next one.
  std::string rendere(std::string_view vorlage, Abbildung seite = {}, std::optional<AnfrageKontext> k = {}) const {
    if (!k) k = kontext();
    auto veranstaltung = kadu_daten::lade_aktive_veranstaltung(zustand_->datenablage);
    if (!veranstaltung) return "FEHLER: " + kadu_server::datenfehler_text(veranstaltung.error());
    auto html = zustand_->rendere(*k, *veranstaltung, vorlage, Wert(std::move(seite)));
    if (!html) return "FEHLER: " + html.error().text();
    return *html;
  }

  std::shared_ptr<kadu_server::Zustand> zustand_;
};

// Entries of the page win over those of the request and the shared ones. keins() counts as a value
// and prints None, while a default Wert() counts as not given, so the id of the active event shows
// through.
TEST_F(Rendern, SeitenwerteVordenAnfrageUndGemeinsamenWerten) {
  // The event prints as an object, so only its opening brace is compared.
  EXPECT_TRUE(rendere("werte.txt").starts_with(KADU_VERSION "|{"));
  EXPECT_TRUE(rendere("werte.txt").ends_with("|/seite|almsportfest-2026|6"));
  EXPECT_EQ(rendere("werte.txt", Abbildung{{"version", Wert("eigene")},
                                            {"veranstaltung", Wert::keins()},
                                            {"request", Wert(Abbildung{{"path", Wert("/eigen")}})},
                                            {"aktive_veranstaltungs_id", Wert()}}),
            "eigene|None|/eigen|almsportfest-2026|6");
}

// SERVER_PORT comes from the context, so the template's default of 5000 does not appear.
TEST_F(Rendern, NetzwerkUndAnfrage) {
  zustand_->netzwerk_ip.setzen(std::nullopt);
  EXPECT_EQ(rendere("netz.txt"), "nein|None|80|True|False");
  zustand_->netzwerk_ip.setzen("192.168.1.20");
  rahmen_test::schreibe(ordner() / "veranstaltungen" / "almsportfest-2026" / "testdaten_erzeugt.txt", "Testdaten erzeugt\n");
  EXPECT_EQ(rendere("netz.txt", {}, kontext("8765", false)), "ja|192.168.1.20|8765|False|True");
}

TEST_F(Rendern, FlashMeldungenWerdenEinmalJeRenderGenommen) {
  const kadu_server::sitzung::Sitzung sitzung(Id, zustand_->sitzungen, "127.0.0.1");
  EXPECT_EQ(rendere("zweimal.txt"), "[]/[]");
  EXPECT_FALSE(zustand_->sitzungen->vorhanden(Id));  // Lesen legt keinen Eintrag an

  sitzung.flash("info", "eins");
  sitzung.flash("error", "zwei");
  EXPECT_EQ(rendere("ohne.txt"), "keine Meldungen");  // ruft die Funktion nicht: die Meldungen bleiben
  // The first call takes the queue and the second call in the same render gets the same list; the
  // next render finds it empty.
  EXPECT_EQ(rendere("zweimal.txt"), "[['info', 'eins'], ['error', 'zwei']]/[['info', 'eins'], ['error', 'zwei']]");
  EXPECT_EQ(rendere("zweimal.txt"), "[]/[]");

  sitzung.flash("info", "drei");
  EXPECT_EQ(rendere("texte.txt"), "['drei']");

  sitzung.flash("info", "bleibt");
  // Calls that fail must leave the queue alone, which texte.txt shows at the end.
  EXPECT_TRUE(rendere("position.txt").starts_with("FEHLER: ")) << rendere("position.txt");
  EXPECT_TRUE(rendere("falscher_typ.txt").starts_with("FEHLER: "));
  EXPECT_EQ(rendere("texte.txt"), "['bleibt']");
}

TEST_F(Rendern, OhneLesbareEinstellungenScheitertJedesRendern) {
  fs::remove_all(ordner() / "veranstaltungen");
  rahmen_test::schreibe(ordner() / "veranstaltungen", "keine Ordner");
  // ohne.txt uses no value at all and still fails, because the event is loaded before the template
  // is rendered.
  const std::string fehler = rendere("ohne.txt");
  EXPECT_TRUE(fehler.starts_with("FEHLER: Datei(")) << fehler;
  EXPECT_NE(fehler.find('\n'), std::string::npos);
}

TEST_F(Rendern, FehlendeVorlageIstEinFehler) {
  EXPECT_TRUE(rendere("gibt_es_nicht.txt").starts_with("FEHLER: ")) << rendere("gibt_es_nicht.txt");
  EXPECT_EQ(rendere("ohne.txt"), "keine Meldungen");
}

}  // namespace
