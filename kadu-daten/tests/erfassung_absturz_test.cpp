// kill -9 mitten im Speichern: ein Kindprozess speichert in einer Schleife Ergebnisse
// (beide Wege des automatischen Speicherns und das Riegenformular) und meldet jede
// beantwortete Speicherung ueber eine Pipe; er wird an zufaelligen Stellen beendet,
// auch genau zwischen dem Schreiben der Werte und dem Nachrechnen. Danach muss jede
// beantwortete Speicherung in der Datenbank stehen und jede Wertung einer frischen
// Nachrechnung gleichen.
#include "kadu-daten/erfassung/autosave.hpp"

#include "kadu-daten/datenbank/datenbank.hpp"
#include "kadu-daten/erfassung/formulare.hpp"
#include "kadu-daten/erfassung/wertungen.hpp"
#include "kadu-daten/intern/testhaken.hpp"

#include "erfassung_hilfen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kadu_test {
namespace {

using kadu_daten::intern::Haltepunkt;
using kadu_kern::Wertungssystem;

const kadu_kern::Wertungsmodus Wettkampf{.sprint_messgenauigkeit = "zehntel"};
const kadu_kern::Wertungsmodus Wettbewerb{.sprint_messgenauigkeit = "zehntel",
                                          .wertungssystem = kadu_kern::Wertungssystem::wettbewerb};

// Eine beantwortete Speicherung, wie der Kindprozess sie meldet; teilnahme_id -1 heisst:
// am Haltepunkt angekommen, -2: eine Speicherung scheiterte.
struct Meldung {
  std::int64_t teilnahme_id = 0;
  double wert = 0;
};

// Der Haltepunkt des Kindprozesses: beim n-ten Nachrechnen melden und stehen bleiben.
int halt_nach = 0;
int meldeweg = -1;
void halte(Haltepunkt punkt) {
  if (punkt != Haltepunkt::VorDemNachrechnen || --halt_nach != 0) return;
  const Meldung angekommen{-1, 0};
  (void)::write(meldeweg, &angekommen, sizeof angekommen);
  for (;;) ::pause();
}

struct Ziel {
  std::int64_t teilnahme_id;
  std::int64_t schueler_id;
  std::int64_t riege_nummer;
  bool sprint;
};

class Absturz : public MitErfassung {
 protected:
  void SetUp() override {
    MitErfassung::SetUp();
    ASSERT_TRUE(kadu_daten::erstelle_aenderungsverlauf(db()));
    // Wettkampf: Sprint und Weitsprung je in zwei Riegen; Wettbewerb: ein Sprint ueber
    // zwei Riegen einer Gruppe, damit die Plaetze ueber Riegen hinweg reichen.
    const std::int64_t sprint = disziplin(Wertungssystem::wettkampf, "sprint_50m_w_9_12", "W");
    const std::int64_t weit = disziplin(Wertungssystem::wettkampf, "weitsprung_w_9_99", "W");
    const std::int64_t gruppe = disziplin(Wertungssystem::wettbewerb, "sprint_50m_klasse_5_6", "W");
    const std::pair<std::int64_t, bool> wettkampf_riegen[] = {{sprint, true}, {sprint, true}, {weit, false},
                                                              {weit, false}};
    std::int64_t nummer = 1;
    for (const auto& [disziplin_id, ist_sprint] : wettkampf_riegen) {
      const std::int64_t r = riege(disziplin_id, "R" + std::to_string(nummer), nummer);
      for (int i = 0; i < 8; ++i) fuege_hinzu(wettkampf_, r, nummer, ist_sprint);
      ++nummer;
    }
    for (int k = 0; k < 2; ++k) {
      const std::int64_t r = riege(gruppe, "R" + std::to_string(nummer), nummer);
      for (int i = 0; i < 16; ++i) fuege_hinzu(wettbewerb_, r, nummer, true);
      ++nummer;
    }
  }

  void fuege_hinzu(std::vector<Ziel>& ziele, std::int64_t riege_id, std::int64_t nummer, bool sprint) {
    const auto s = schueler("Kind", "K" + std::to_string(ziele.size()) + "-" + std::to_string(nummer), "5a", "W");
    ziele.push_back({teilnahme(s, riege_id), s, nummer, sprint});
  }

  // Im Kindprozess: jede Teilnahme einmal, abwechselnd ueber die drei Wege; keine
  // Pruefungen von GoogleTest, nur Meldungen und der Rueckgabewert.
  static int speichere_reihum(const std::filesystem::path& pfad, const kadu_daten::Datenablage& ablage,
                              const kadu_kern::Wertungsmodus& modus, const std::vector<Ziel>& ziele, int runde) {
    auto verbindung = kadu_daten::oeffne_datenbank(pfad, SchluesselA);
    // Was scheiterte, steht auf der Fehlerausgabe; der Test bricht ab.
    const auto gescheitert = [](const std::string& was) {
      std::cerr << "Kindprozess: " << was << '\n';
      const Meldung fehler{-2, 0};
      (void)::write(meldeweg, &fehler, sizeof fehler);
      return 1;
    };
    if (!verbindung) return gescheitert(verbindung.error().vollstaendig());
    for (std::size_t i = 0; i < ziele.size(); ++i) {
      const Ziel& ziel = ziele[i];
      // Jede Runde andere Werte, damit ein alter Stand auffaellt: der Sprint in Zehnteln
      // ab 8,0 s, der Weitsprung in Hundertsteln ab 2,50 m.
      const int schritt = static_cast<int>((i * 7 + static_cast<std::size_t>(runde) * 3) % 40);
      const int hundertstel = ziel.sprint ? 800 + 10 * schritt : 250 + schritt;
      const std::string stellen = std::to_string(100 + hundertstel % 100).substr(1);
      const std::string text = std::to_string(hundertstel / 100) + "," + (ziel.sprint ? stellen.substr(0, 1) : stellen);
      const double erwartet = hundertstel / 100.0;
      const std::string anfrage = nlohmann::json{{"teilnahme_id", std::to_string(ziel.teilnahme_id)}, {"wert", text}}.dump();
      if (i % 3 == 2) {
        const std::vector<kadu_daten::Formularwert> formular{{"leistung_" + std::to_string(ziel.teilnahme_id), text}};
        auto gespeichert = kadu_daten::riegenformular_speichern(*verbindung, ablage, modus,
                                                                kadu_daten::Riegenwahl::nach_nummer(ziel.riege_nummer), formular,
                                                                AmHauptrechner, [](std::string_view, std::string) {});
        if (!gespeichert) return gescheitert("Formular " + text + ": " + gespeichert.error().vollstaendig());
        if (!*gespeichert) return gescheitert("Formular " + text + ": keine Riege " + std::to_string(ziel.riege_nummer));
      } else {
        const kadu_daten::AutosaveEingabe eingabe{.teilnahme_id = ziel.teilnahme_id,
                                                  .wert = text,
                                                  .messmethode = std::nullopt,
                                                  .bisher = std::nullopt,
                                                  .aenderung = std::nullopt};
        std::variant<kadu_daten::VonTeilnehmerseite, kadu_daten::VonRiegenseite> seite =
            kadu_daten::VonTeilnehmerseite{ziel.schueler_id};
        if (i % 3 == 0) {
          auto daten = kadu_daten::riege_laden(*verbindung, ziel.riege_nummer);
          if (!daten || !*daten) return gescheitert("Riege " + std::to_string(ziel.riege_nummer));
          seite = kadu_daten::VonRiegenseite{std::move(**daten)};
        }
        auto antwort = autosave_speichern(*verbindung, ablage, {seite, eingabe, modus, AmHauptrechner});
        if (!antwort) return gescheitert(anfrage + ": " + antwort.error().diagnose());
      }
      const Meldung beantwortet{ziel.teilnahme_id, erwartet};
      (void)::write(meldeweg, &beantwortet, sizeof beantwortet);
    }
    return 0;
  }

  std::vector<Ziel> wettkampf_;
  std::vector<Ziel> wettbewerb_;
};

TEST_F(Absturz, NachKillNeunStehtJedeBeantworteteSpeicherungUndJedeWertungStimmt) {
  std::mt19937 zufall(46);
  zaehle_wertungsschreibungen();
  for (int runde = 0; runde < 20; ++runde) {
    SCOPED_TRACE(runde);
    const kadu_kern::Wertungsmodus& modus = runde % 2 == 1 ? Wettbewerb : Wettkampf;
    const std::vector<Ziel>& ziele =
        modus.wertungssystem == kadu_kern::Wertungssystem::wettbewerb ? wettbewerb_ : wettkampf_;
    // Entweder nach einer zufaelligen Zahl von Antworten, irgendwo in der naechsten
    // Speicherung, oder genau zwischen Werten und Nachrechnen einer Speicherung.
    const bool am_haltepunkt = zufall() % 2 == 0;
    const int grenze = 1 + static_cast<int>(zufall() % (ziele.size() - 1));

    const std::int64_t eintraege_vorher = zahl("SELECT COUNT(*) FROM aenderungsverlauf");
    int weg[2];
    ASSERT_EQ(::pipe(weg), 0);
    Kindprozess kind([&] {
      ::close(weg[0]);
      // Nur das Kind haelt an; der Test rechnet selbst auch nach.
      halt_nach = am_haltepunkt ? grenze : 0;
      meldeweg = weg[1];
      kadu_daten::intern::setze_haltefunktion(halte);
      return speichere_reihum(pfad(), ablage(), modus, ziele, runde);
    });
    ::close(weg[1]);
    std::map<std::int64_t, double> beantwortet;
    bool angehalten = false;
    Meldung m;
    while (!angehalten && (am_haltepunkt || static_cast<int>(beantwortet.size()) < grenze) &&
           ::read(weg[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) {
      ASSERT_NE(m.teilnahme_id, -2) << "eine Speicherung im Kindprozess scheiterte";
      if (m.teilnahme_id == -1) {
        angehalten = true;
      } else {
        beantwortet[m.teilnahme_id] = m.wert;
      }
    }
    EXPECT_EQ(kind.toete(), 128 + SIGKILL) << "der Kindprozess war schon fertig";
    ::close(weg[0]);
    if (am_haltepunkt) {
      EXPECT_TRUE(angehalten);
    }
    ASSERT_FALSE(beantwortet.empty() && !am_haltepunkt);

    for (const auto& [id, wert] : beantwortet) {
      SCOPED_TRACE(id);
      const auto gespeichert = zeile(id).leistung;
      ASSERT_TRUE(gespeichert);
      EXPECT_NEAR(*gespeichert, wert, 1e-9);
    }
    // Eine frische Nachrechnung findet nichts zu schreiben.
    std::vector<std::int64_t> ids;
    for (const Ziel& z : ziele) ids.push_back(z.teilnahme_id);
    sql("DELETE FROM temp.wertung_geschrieben");
    ASSERT_TRUE(kadu_daten::berechne_wertungen(db(), modus, ids));
    EXPECT_EQ(wertungsschreibungen(), 0);
    // Jede beantwortete Speicherung hat ihren Verlaufseintrag (die Werte aendern sich je Runde).
    EXPECT_GE(zahl("SELECT COUNT(*) FROM aenderungsverlauf") - eintraege_vorher,
              static_cast<std::int64_t>(beantwortet.size()));
  }
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
}

}  // namespace
}  // namespace kadu_test
