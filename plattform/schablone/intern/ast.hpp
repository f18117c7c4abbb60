#pragma once

// Übersetzte Vorlagen: ein Baum aus Ausdrücken und Anweisungen, den die Umgebung
// einmal baut und danach nur liest. Nur die Schicht selbst bindet das ein.

#include "plattform/schablone/schablone.hpp"

#include <boost/container/small_vector.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace schablone::intern {

struct Lauf;
struct Vorlage;

// ---------------------------------------------------------------- Ausdrücke

struct Ausdruck {
  int zeile;
  explicit Ausdruck(int z) : zeile(z) {}
  virtual ~Ausdruck() = default;
  // Jeder Knoten überschreibt mindestens eine der beiden.
  virtual Ergebnis<Wert> werte(Lauf& l) const;
  // Zeiger auf den Wert ohne Kopie, wo er schon irgendwo liegt; sonst in `platz`.
  // Gültig, solange `platz` lebt; Ausdrücke ändern keine Rahmen.
  virtual Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const;
  // Für Meldungen: der Name oder Pfad, sonst leer.
  virtual std::string beschreibung() const { return {}; }
  // Der feste Wert eines Literals, sonst nullptr.
  virtual const Wert* konstante() const { return nullptr; }
};
using AusdruckPtr = std::unique_ptr<Ausdruck>;

struct Argliste {
  std::vector<AusdruckPtr> positionelle;
  std::vector<std::pair<std::string, AusdruckPtr>> benannte;
  // Sind alle Argumente Literale, liegen ihre Werte fertig vor.
  bool fest = false;
  std::vector<Wert> feste_positionelle;
  std::vector<BenanntesArgument> feste_benannte;

  // Erst rufen, wenn die Liste ihren endgültigen Platz im Knoten hat.
  void vorbereiten();
};

struct Aufrufwerte {
  boost::container::small_vector<Wert, 4> positionelle;
  boost::container::small_vector<BenanntesArgument, 2> benannte;
};

struct Konstante final : Ausdruck {
  Wert wert;
  Konstante(int z, Wert w) : Ausdruck(z), wert(std::move(w)) {}
  Ergebnis<const Wert*> referenz(Lauf&, Wert&) const override { return &wert; }
  const Wert* konstante() const override { return &wert; }
};

struct Name final : Ausdruck {
  std::uint32_t id;
  std::string name;
  std::size_t streuwert;
  Name(int z, std::uint32_t i, std::string n)
      : Ausdruck(z), id(i), name(std::move(n)), streuwert(Abbildung::streuwert(name)) {}
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
  std::string beschreibung() const override { return name; }
};

struct Attribut final : Ausdruck {
  AusdruckPtr basis;
  std::string name;
  std::size_t streuwert;
  // Fundstelle der letzten Suche; nur ein Hinweis, daher genügt relaxed.
  mutable std::atomic<std::uint32_t> hinweis{0};
  Attribut(int z, AusdruckPtr b, std::string n)
      : Ausdruck(z), basis(std::move(b)), name(std::move(n)), streuwert(Abbildung::streuwert(name)) {}
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
  std::string beschreibung() const override;
};

struct Index final : Ausdruck {
  AusdruckPtr basis;
  AusdruckPtr schluessel;
  Index(int z, AusdruckPtr b, AusdruckPtr s) : Ausdruck(z), basis(std::move(b)), schluessel(std::move(s)) {}
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
  std::string beschreibung() const override;
};

struct Aufruf final : Ausdruck {
  AusdruckPtr ziel;
  Argliste argumente;
  Aufruf(int z, AusdruckPtr zi, Argliste a) : Ausdruck(z), ziel(std::move(zi)), argumente(std::move(a)) { argumente.vorbereiten(); }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Methodenaufruf final : Ausdruck {
  AusdruckPtr basis;
  std::string name;
  std::size_t streuwert;
  Argliste argumente;
  Methodenaufruf(int z, AusdruckPtr b, std::string n, Argliste a)
      : Ausdruck(z),
        basis(std::move(b)),
        name(std::move(n)),
        streuwert(Abbildung::streuwert(name)),
        argumente(std::move(a)) {
    argumente.vorbereiten();
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Superaufruf final : Ausdruck {
  explicit Superaufruf(int z) : Ausdruck(z) {}
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Filteranwendung final : Ausdruck {
  AusdruckPtr basis;
  const Filter* filter;
  std::string name;
  Argliste argumente;
  Filteranwendung(int z, AusdruckPtr b, const Filter* f, std::string n, Argliste a)
      : Ausdruck(z), basis(std::move(b)), filter(f), name(std::move(n)), argumente(std::move(a)) {
    argumente.vorbereiten();
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Testanwendung final : Ausdruck {
  AusdruckPtr basis;
  const Test* test;
  std::string name;
  Argliste argumente;
  bool verneint;
  Testanwendung(int z, AusdruckPtr b, const Test* t, std::string n, Argliste a, bool v)
      : Ausdruck(z), basis(std::move(b)), test(t), name(std::move(n)), argumente(std::move(a)), verneint(v) {
    argumente.vorbereiten();
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Nicht final : Ausdruck {
  AusdruckPtr x;
  Nicht(int z, AusdruckPtr a) : Ausdruck(z), x(std::move(a)) {}
  Ergebnis<Wert> werte(Lauf& l) const override;
};

// and / or geben wie Python einen der Operanden zurück.
struct Logik final : Ausdruck {
  bool und;
  AusdruckPtr links, rechts;
  Logik(int z, bool u, AusdruckPtr a, AusdruckPtr b) : Ausdruck(z), und(u), links(std::move(a)), rechts(std::move(b)) {}
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
};

enum class Vergleichsop : std::uint8_t { Gleich, Ungleich, Kleiner, KleinerGleich, Groesser, GroesserGleich, In, NichtIn };

struct Vergleich final : Ausdruck {
  AusdruckPtr erst;
  std::vector<std::pair<Vergleichsop, AusdruckPtr>> weitere;
  Vergleich(int z, AusdruckPtr e) : Ausdruck(z), erst(std::move(e)) {}
  Ergebnis<Wert> werte(Lauf& l) const override;
};

enum class Rechenop : std::uint8_t { Plus, Minus, Mal, Geteilt, Ganzteil, Rest, Verketten };

struct Rechnung final : Ausdruck {
  Rechenop op;
  AusdruckPtr links, rechts;
  Rechnung(int z, Rechenop o, AusdruckPtr a, AusdruckPtr b)
      : Ausdruck(z), op(o), links(std::move(a)), rechts(std::move(b)) {}
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Vorzeichen final : Ausdruck {
  bool negativ;
  AusdruckPtr x;
  Vorzeichen(int z, bool n, AusdruckPtr a) : Ausdruck(z), negativ(n), x(std::move(a)) {}
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Bedingt final : Ausdruck {
  AusdruckPtr bedingung, dann, sonst;  // sonst darf fehlen: dann undefiniert
  Bedingt(int z, AusdruckPtr b, AusdruckPtr d, AusdruckPtr s)
      : Ausdruck(z), bedingung(std::move(b)), dann(std::move(d)), sonst(std::move(s)) {}
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
};

struct ListeBauen final : Ausdruck {
  std::vector<AusdruckPtr> elemente;
  explicit ListeBauen(int z) : Ausdruck(z) {}
  Ergebnis<Wert> werte(Lauf& l) const override;
};

// ---------------------------------------------------------------- Anweisungen

struct Anweisung {
  int zeile;
  explicit Anweisung(int z) : zeile(z) {}
  virtual ~Anweisung() = default;
  virtual Ergebnis<void> fuehre_aus(Lauf& l) const = 0;
};
using AnweisungPtr = std::unique_ptr<Anweisung>;
using Koerper = std::vector<AnweisungPtr>;

struct Ziel {
  std::uint32_t id;
  std::string name;
};

struct Daten final : Anweisung {
  std::string text;
  Daten(int z, std::string t) : Anweisung(z), text(std::move(t)) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Ausgabe final : Anweisung {
  AusdruckPtr ausdruck;
  Ausgabe(int z, AusdruckPtr a) : Anweisung(z), ausdruck(std::move(a)) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Wenn final : Anweisung {
  std::vector<std::pair<AusdruckPtr, Koerper>> zweige;
  Koerper sonst;
  explicit Wenn(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Fuer final : Anweisung {
  std::vector<Ziel> ziele;
  AusdruckPtr folge;
  Koerper koerper;
  Koerper sonst;
  std::uint32_t loop_id;
  explicit Fuer(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Setze final : Anweisung {
  std::vector<Ziel> ziele;
  AusdruckPtr wert;
  explicit Setze(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct SetzeBlock final : Anweisung {
  Ziel ziel;
  Koerper koerper;
  SetzeBlock(int z, Ziel zi) : Anweisung(z), ziel(std::move(zi)) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Block final : Anweisung {
  std::uint32_t id;
  std::string name;
  Koerper koerper;
  const Vorlage* vorlage;
  Block(int z, std::uint32_t i, std::string n, const Vorlage* v)
      : Anweisung(z), id(i), name(std::move(n)), vorlage(v) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Erweitert final : Anweisung {
  AusdruckPtr name;
  Erweitert(int z, AusdruckPtr n) : Anweisung(z), name(std::move(n)) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Makro final : Anweisung {
  struct Parameter {
    Ziel ziel;
    AusdruckPtr vorgabe;  // darf fehlen
  };
  Ziel ziel;
  std::vector<Parameter> parameter;
  Koerper koerper;
  const Vorlage* vorlage;
  Makro(int z, Ziel zi, const Vorlage* v) : Anweisung(z), ziel(std::move(zi)), vorlage(v) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
  Ergebnis<Wert> rufe(Lauf& l, const Argumente& a) const;
};

struct Mit final : Anweisung {
  std::vector<std::pair<Ziel, AusdruckPtr>> zuweisungen;
  Koerper koerper;
  explicit Mit(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Vorlage {
  std::string name;
  bool maskiert = false;
  Koerper koerper;
  std::vector<const Block*> bloecke;  // alle Blöcke, auch verschachtelte
};

// ---------------------------------------------------------------- Umgebung und Lauf

}  // namespace schablone::intern

namespace schablone {

struct Umgebung::Impl {
  std::map<std::string, Filter, std::less<>> filter;
  std::map<std::string, Test, std::less<>> tests;
  std::map<std::string, std::uint32_t, std::less<>> symbole;
  std::vector<Wert> globale;  // nach Symbolnummer
  struct Methodeneintrag {
    WertArt art;
    std::string name;
    Methode methode;
  };
  std::vector<Methodeneintrag> methoden;
  Formatierer formatierer;
  Maskierungswahl maskierung;
  std::map<std::string, std::unique_ptr<intern::Vorlage>, std::less<>> vorlagen;
  std::uint32_t loop_id;
  std::uint32_t super_id;

  Impl();
  std::uint32_t symbol(std::string_view name);
  const Methode* finde_methode(WertArt art, std::string_view name) const noexcept;
  const intern::Vorlage* finde_vorlage(std::string_view name) const noexcept;
};

}  // namespace schablone

namespace schablone::intern {

struct Rahmen {
  Rahmen* eltern = nullptr;
  boost::container::small_vector<std::pair<std::uint32_t, Wert>, 4> werte;

  explicit Rahmen(Rahmen* e) : eltern(e) {}
  const Wert* finde(std::uint32_t id) const noexcept {
    for (const auto& [i, w] : werte) {
      if (i == id) return &w;
    }
    return nullptr;
  }
  void setze(std::uint32_t id, Wert w) {
    for (auto& [i, alt] : werte) {
      if (i == id) {
        alt = std::move(w);
        return;
      }
    }
    werte.emplace_back(id, std::move(w));
  }
};

struct Blockkette {
  std::uint32_t id;
  boost::container::small_vector<const Block*, 3> stufen;  // die abgeleitetste zuerst
};

struct Lauf final : Renderzustand {
  const Umgebung::Impl& umgebung;
  std::string* aus;
  std::string verworfen;  // Ausgabe einer Kindvorlage nach extends
  const Abbildung* kontext = nullptr;
  Rahmen* rahmen = nullptr;
  Rahmen* wurzel = nullptr;
  const Vorlage* vorlage = nullptr;
  std::vector<Blockkette> bloecke;
  const Vorlage* eltern = nullptr;
  bool unterdrueckt = false;
  const Blockkette* kette = nullptr;  // für super()
  std::size_t stufe = 0;
  int tiefe = 0;

  Lauf(const Umgebung::Impl& u, std::string& ziel) : umgebung(u), aus(&ziel) {}

  void betrete(const Vorlage* v) noexcept {
    vorlage = v;
    maskiert_ = v->maskiert;
    vorlage_ = v->name;
  }
  const Wert* finde(std::uint32_t id, std::string_view name, std::size_t streuwert) const noexcept;
  const Blockkette* finde_kette(std::uint32_t id) const noexcept;
  Fehler fehler(FehlerArt art, std::string detail, int zeile) const;
  // Ordnet einen Fehler aus Filtern und Funktionen dieser Stelle zu, falls er noch
  // keinen Ort hat.
  Fehler verorte(Fehler f, int zeile) const;
  Ergebnis<void> fuehre_aus(const Koerper& k);
  Ergebnis<void> rendere_block(const Blockkette& kette, std::size_t stufe, int zeile);
};

// Wertet die Argumente in `speicher` aus, feste ohne Arbeit.
Ergebnis<Argumente> werte_argumente(Lauf& l, const Argliste& a, Aufrufwerte& speicher);
// Macht aus einem Wert die Folge, über die for läuft: undefiniert leer, Abbildungen
// ihre Schlüssel, Texte ihre Zeichen.
Ergebnis<Wert> als_folge(const Wert& w);
Ergebnis<Wert> rechne(Rechenop op, const Wert& a, const Wert& b, bool maskiert);
Ergebnis<bool> enthaelt(const Wert& behaelter, const Wert& element);
// Attribut oder Eintrag wie Jinjas getattr/getitem; undefiniert, wenn es fehlt.
Wert nachschlagen(const Wert& basis, std::string_view name);

// Übersetzt eine Quelle; der Fehler trägt schon Vorlage und Zeile.
Ergebnis<std::unique_ptr<Vorlage>> uebersetze(Umgebung::Impl& u, std::string name, std::string_view quelle,
                                               bool maskiert);

void registriere_standardfilter(Umgebung::Impl& u);
Ergebnis<void> schreibe_json(std::string& ziel, const Wert& w);

}  // namespace schablone::intern
