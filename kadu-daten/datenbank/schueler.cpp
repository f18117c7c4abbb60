#include "kadu-daten/datenbank/schueler.hpp"

#include "kadu-daten/intern/zeilen.hpp"
#include "kadu-kern/inklusion.hpp"
#include "kadu-kern/sortierung.hpp"

#include <algorithm>
#include <tuple>

namespace kadu_daten {

namespace {

struct SchuelerZeile {
  using Satz = Schueler;
  struct Texte {
    std::string geschlecht;
    std::optional<std::string> behinderungsklasse;
  };

  struct Spalten {
    int id, vorname, nachname, klasse, geschlecht, geburtsjahr, divers, behinderungsklasse, nur_zwei, nummer;
  };
  static Spalten finde(intern::Feldleser& f) {
    return {f.spalte("id"),          f.spalte("vorname"), f.spalte("nachname"),
            f.spalte("klasse"),      f.spalte("geschlecht"),
            f.spalte("geburtsjahr"), f.spalte("divers"),  f.spalte("behinderungsklasse"),
            f.spalte("nur_zwei_disziplinen_moeglich"),    f.spalte("nummer")};
  }
  static void lies(intern::Feldleser& f, const Spalten& s, Schueler& z, Texte& t) {
    z.id = f.ganzzahl(s.id);
    z.vorname = f.text(s.vorname);
    z.nachname = f.text(s.nachname);
    z.klasse = f.text(s.klasse);
    t.geschlecht = f.text(s.geschlecht);
    z.geburtsjahr = f.ganzzahl(s.geburtsjahr);
    z.divers = f.wahrheitswert(s.divers);
    t.behinderungsklasse = f.text_oder_null(s.behinderungsklasse);
    z.nur_zwei_disziplinen_moeglich = f.wahrheitswert_oder_null(s.nur_zwei);
    z.nummer = f.ganzzahl(s.nummer);
  }
};

struct Nummernfolge {
  kadu_kern::Sortierschluessel klasse;
  kadu_kern::Vergleichstext nachname;
  kadu_kern::Vergleichstext vorname;
  std::int64_t id;
  auto operator<=>(const Nummernfolge&) const = default;
};

}  // namespace

Ergebnis<std::vector<Schueler>> lade_schueler(Verbindung& verbindung) {
  return lade_schueler(verbindung, "SELECT * FROM schueler ORDER BY id", {});
}

Ergebnis<std::vector<Schueler>> lade_schueler(Verbindung& verbindung, std::string_view select,
                                              std::span<const SqlWert> parameter) {
  auto zeilen = intern::lies_alle<SchuelerZeile>(verbindung, select, parameter);
  if (!zeilen) return fehler(std::move(zeilen.error()));
  // Erst wenn alle Zeilen gelesen sind, die Texte, Zeile fuer Zeile.
  for (std::size_t i = 0; i < zeilen->saetze.size(); ++i) {
    const SchuelerZeile::Texte& t = zeilen->texte[i];
    const auto geschlecht = kadu_kern::geschlecht_aus_text(t.geschlecht);
    if (!geschlecht) return fehler(DatenFehler::wert("schueler.geschlecht", t.geschlecht));
    zeilen->saetze[i].geschlecht = *geschlecht;
    if (t.behinderungsklasse) {
      const auto index = kadu_kern::behinderungsklasse_index(*t.behinderungsklasse);
      if (!index) return fehler(DatenFehler::wert("schueler.behinderungsklasse", *t.behinderungsklasse));
      zeilen->saetze[i].behinderungsklasse = *index;
    }
  }
  return std::move(zeilen->saetze);
}

Ergebnis<std::optional<Schueler>> finde_schueler(Verbindung& verbindung, std::int64_t id) {
  auto liste = lade_schueler(verbindung);
  if (!liste) return fehler(std::move(liste.error()));
  for (Schueler& s : *liste) {
    if (s.id == id) return std::optional<Schueler>(std::move(s));
  }
  return std::optional<Schueler>();
}

Ergebnis<std::int64_t> zaehle_schueler(Verbindung& verbindung) {
  return frage_ganzzahl(verbindung, "SELECT COUNT(*) FROM schueler");
}

Ergebnis<bool> zaehle_gleiche_schueler(Verbindung& verbindung, const Schuelerdaten& daten,
                                       std::optional<std::int64_t> ausser) {
  auto anweisung = verbindung.bereite_vor(
      "SELECT COUNT(*) FROM schueler WHERE vorname = ?1 AND nachname = ?2 AND klasse = ?3 AND geburtsjahr = ?4 "
      "AND (?5 IS NULL OR id != ?5)");
  if (!anweisung) return fehler(std::move(anweisung.error()));
  auto zeile = anweisung->binde(1, daten.vorname)
                   .binde(2, daten.nachname)
                   .binde(3, daten.klasse)
                   .binde(4, daten.geburtsjahr)
                   .binde(5, ausser)
                   .schritt();
  if (!zeile) return fehler(std::move(zeile.error()));
  auto anzahl = anweisung->ganzzahl(0);
  if (!anzahl) return fehler(std::move(anzahl.error()));
  return *anzahl > 0;
}

Ergebnis<void> loesche_schueler(Verbindung& verbindung, std::int64_t id) {
  return in_transaktion(verbindung, [&]() -> Ergebnis<void> {
    for (const std::string_view sql : {"DELETE FROM teilnahme WHERE schueler_id = ?1", "DELETE FROM schueler WHERE id = ?1"}) {
      if (auto lauf = fuehre_sql_aus(verbindung, sql, {SqlWert{id}}); !lauf) return fehler(std::move(lauf.error()));
    }
    return {};
  });
}

Ergebnis<std::int64_t> vergebe_nummern(Verbindung& verbindung) {
  // Hoechste Nummer und Teilnehmer werden in der Transaktion gelesen, damit zwei
  // Laeufe nie dieselbe Nummer vergeben.
  return in_transaktion(verbindung, [&]() -> Ergebnis<std::int64_t> {
    auto hoechste = frage_ganzzahl(verbindung, "SELECT COALESCE(MAX(nummer), 0) FROM schueler");
    if (!hoechste) return hoechste;
    auto liste = lade_schueler(verbindung);
    if (!liste) return fehler(std::move(liste.error()));

    // Die Schluessel einmal je Teilnehmer, nicht in jedem Vergleich.
    std::vector<Nummernfolge> ohne_nummer;
    for (const Schueler& s : *liste) {
      if (s.nummer != 0) continue;
      ohne_nummer.push_back({kadu_kern::natuerlicher_sortierschluessel(s.klasse), kadu_kern::vergleichstext(s.nachname),
                             kadu_kern::vergleichstext(s.vorname), s.id});
    }
    std::sort(ohne_nummer.begin(), ohne_nummer.end());

    auto setzen = verbindung.bereite_vor("UPDATE schueler SET nummer = ?1 WHERE id = ?2");
    if (!setzen) return fehler(std::move(setzen.error()));
    std::int64_t nummer = *hoechste;
    for (const Nummernfolge& n : ohne_nummer) {
      setzen->zuruecksetzen();
      if (auto lauf = setzen->binde(1, ++nummer).binde(2, n.id).ausfuehren(); !lauf) {
        return fehler(std::move(lauf.error()));
      }
    }
    return static_cast<std::int64_t>(ohne_nummer.size());
  });
}

}  // namespace kadu_daten
