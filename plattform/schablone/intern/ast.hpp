#pragma once

// Übersetzte Vorlagen: ein Baum aus Ausdrücken und Anweisungen, den die Umgebung
// einmal baut und danach nur liest. Nur die Schicht selbst bindet das ein.

#include "plattform/schablone/schablone.hpp"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace schablone::intern {

struct Lauf;
struct Vorlage;
struct Rufblock;

// ---------------------------------------------------------------- Grenzen

// Tiefe eines Ausdrucks- oder Anweisungsbaums; Ketten wie a + b + ... zählen je Glied.
constexpr int MaxTiefe = 100;
constexpr int MaxAusdruckstiefe = 250;
// Schachtelung von Makros, Blöcken, include und caller() beim Rendern.
constexpr int MaxRendertiefe = 100;
// Stapel, den ein Rendern höchstens belegt; Threads haben hier 8 MiB.
constexpr std::size_t MaxStapel = std::size_t{2} << 20;
// Was Vorlagen an Werten bauen dürfen: Tiefe, Knoten, Textlänge.
constexpr std::uint16_t MaxWerttiefe = 100;
constexpr std::uint32_t MaxKnoten = std::uint32_t{1} << 22;
constexpr std::size_t MaxText = std::size_t{64} << 20;
// Größe der ganzen Ausgabe und jedes Mitschnitts.
constexpr std::size_t MaxAusgabe = std::size_t{256} << 20;
// range() wie in Jinjas Sandbox.
constexpr std::int64_t MaxBereich = 100000;
// Rechenschritte eines Renderns, falls die Umgebung nichts anderes setzt.
constexpr std::uint64_t StandardSchritte = 100'000'000;

// Zugriff der Maschine auf die Messwerte eines Werts.
struct Wertzugriff {
  static bool veraenderlich(const Wert& w) noexcept { return w.veraenderlich_; }
  static void setze_veraenderlich(Wert& w, bool v) noexcept { w.veraenderlich_ = w.veraenderlich_ || v; }
};

// Der eine undefinierte Wert, auf den fehlende Namen und Attribute zeigen.
inline const Wert Undefiniert;

// Fehler, wenn ein von einer Vorlage gebauter Wert die Grenzen sprengt.
Ergebnis<void> pruefe_wert_genau(const Wert& w);
inline Ergebnis<void> pruefe_wert(const Wert& w) {
  // Jedes Filter- und Aufrufergebnis kommt hier durch; meist ist es klein.
  if (w.tiefe() <= MaxWerttiefe && w.knoten() <= MaxKnoten && w.text().size() <= MaxText) return {};
  return pruefe_wert_genau(w);
}

// ---------------------------------------------------------------- Ausdrücke

struct Ausdruck {
  int zeile;
  int tiefe = 1;  // Höhe des Teilbaums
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

 protected:
  void ueber(const Ausdruck* kind) noexcept {
    if (kind != nullptr && kind->tiefe + 1 > tiefe) tiefe = kind->tiefe + 1;
  }
  // Flache Ketten zählen je Glied wie eine Stufe: auch eine Kette aus 20000 Gliedern
  // ist ein Übersetzungsfehler, keine Arbeit.
  void lang(std::size_t glieder) noexcept {
    if (glieder > static_cast<std::size_t>(tiefe)) tiefe = static_cast<int>(std::min<std::size_t>(glieder, 1 << 20));
  }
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
  int tiefe() const noexcept;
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
  const Name* name_basis;  // x.y mit einem Namen x: ohne den Umweg über referenz()
  std::string name;
  std::size_t streuwert;
  // Fundstelle der letzten Suche; nur ein Hinweis, daher genügt relaxed.
  mutable std::atomic<std::uint32_t> hinweis{0};
  Attribut(int z, AusdruckPtr b, std::string n)
      : Ausdruck(z),
        basis(std::move(b)),
        name_basis(dynamic_cast<const Name*>(basis.get())),
        name(std::move(n)),
        streuwert(Abbildung::streuwert(name)) {
    ueber(basis.get());
  }
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
  std::string beschreibung() const override;

 private:
  // Das Attribut von `bw`; `leihbar`: bw lebt länger als dieser Ausdruck.
  Ergebnis<const Wert*> von(Lauf& l, const Wert& bw, Wert& platz, bool leihbar) const;
  // Der Eintrag einer Abbildung oder undefiniert, über die zuletzt gefundene Stelle.
  const Wert* eintrag(const Abbildung& a) const noexcept;

 public:
  // x.y mit einem Namen x, der eine Abbildung ist, ohne Kopie und ohne Fehlerweg;
  // sonst nullptr, und referenz() klärt den Rest.
  const Wert* in_abbildung(const Lauf& l) const noexcept;
};

struct Index final : Ausdruck {
  AusdruckPtr basis;
  AusdruckPtr schluessel;
  Index(int z, AusdruckPtr b, AusdruckPtr s) : Ausdruck(z), basis(std::move(b)), schluessel(std::move(s)) {
    ueber(basis.get());
    ueber(schluessel.get());
  }
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
  std::string beschreibung() const override;
};

// x[a:b:c] wie in Python; fehlende Grenzen dürfen null sein.
struct Teilfolge final : Ausdruck {
  AusdruckPtr basis, anfang, ende, schritt;
  Teilfolge(int z, AusdruckPtr b, AusdruckPtr a, AusdruckPtr e, AusdruckPtr s)
      : Ausdruck(z), basis(std::move(b)), anfang(std::move(a)), ende(std::move(e)), schritt(std::move(s)) {
    ueber(basis.get());
    ueber(anfang.get());
    ueber(ende.get());
    ueber(schritt.get());
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Aufruf final : Ausdruck {
  AusdruckPtr ziel;
  Argliste argumente;
  Aufruf(int z, AusdruckPtr zi, Argliste a) : Ausdruck(z), ziel(std::move(zi)), argumente(std::move(a)) {
    argumente.vorbereiten();
    ueber(ziel.get());
    tiefe = std::max(tiefe, argumente.tiefe() + 1);
  }
  Ergebnis<Wert> werte(Lauf& l) const override { return rufe(l, nullptr); }
  // `zusatz`: ein weiteres benanntes Argument, etwa caller eines call-Blocks.
  Ergebnis<Wert> rufe(Lauf& l, const BenanntesArgument* zusatz) const;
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
    ueber(basis.get());
    tiefe = std::max(tiefe, argumente.tiefe() + 1);
  }
  Ergebnis<Wert> werte(Lauf& l) const override { return rufe(l, nullptr); }
  Ergebnis<Wert> rufe(Lauf& l, const BenanntesArgument* zusatz) const;
};

struct Superaufruf final : Ausdruck {
  explicit Superaufruf(int z) : Ausdruck(z) {}
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Filteranwendung final : Ausdruck {
  using Filterfunktion = Ergebnis<Wert> (*)(const Wert&, const Argumente&);
  AusdruckPtr basis;
  const Filter* filter;
  // Hält der Filter eine schlichte Funktion (alle eingebauten), ruft der Knoten sie
  // ohne den Umweg über std::function.
  Filterfunktion funktion = nullptr;
  using Referenzfunktion = Ergebnis<const Wert*> (*)(const Wert&, const Argumente&);
  // Siehe Umgebung::Impl::referenzfilter; nur mit festen Argumenten gesetzt.
  Referenzfunktion referenzfunktion = nullptr;
  std::string name;
  Argliste argumente;
  Filteranwendung(int z, AusdruckPtr b, const Filter* f, std::string n, Argliste a)
      : Ausdruck(z), basis(std::move(b)), filter(f), name(std::move(n)), argumente(std::move(a)) {
    if (const auto* fn = filter->target<Filterfunktion>()) funktion = *fn;
    argumente.vorbereiten();
    ueber(basis.get());
    tiefe = std::max(tiefe, argumente.tiefe() + 1);
  }
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
  // Wendet den Filter auf einen schon berechneten Wert an (filter-Block).
  Ergebnis<Wert> wende_an(Lauf& l, const Wert& w) const;

 private:
  Ergebnis<Wert> mit_argumenten(Lauf& l, const Wert& w) const;
  Ergebnis<Wert> rufe(const Wert& w, const Argumente& a) const { return funktion ? funktion(w, a) : (*filter)(w, a); }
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
    ueber(basis.get());
    tiefe = std::max(tiefe, argumente.tiefe() + 1);
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Nicht final : Ausdruck {
  AusdruckPtr x;
  Nicht(int z, AusdruckPtr a) : Ausdruck(z), x(std::move(a)) { ueber(x.get()); }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

// and / or geben wie Python einen der Operanden zurück; eine Kette gleicher
// Verknüpfungen liegt flach, damit sie ohne Rekursion läuft.
struct Logik final : Ausdruck {
  bool und;
  std::vector<AusdruckPtr> glieder;
  Logik(int z, bool u) : Ausdruck(z), und(u) {}
  void dazu(AusdruckPtr a) {
    ueber(a.get());
    glieder.push_back(std::move(a));
    lang(glieder.size());
  }
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
};

enum class Vergleichsop : std::uint8_t { Gleich, Ungleich, Kleiner, KleinerGleich, Groesser, GroesserGleich, In, NichtIn };

struct Vergleich final : Ausdruck {
  AusdruckPtr erst;
  std::vector<std::pair<Vergleichsop, AusdruckPtr>> weitere;
  Vergleich(int z, AusdruckPtr e) : Ausdruck(z), erst(std::move(e)) { ueber(erst.get()); }
  void dazu(Vergleichsop op, AusdruckPtr a) {
    ueber(a.get());
    weitere.emplace_back(op, std::move(a));
    lang(weitere.size() + 1);
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

enum class Rechenop : std::uint8_t { Plus, Minus, Mal, Geteilt, Ganzteil, Rest, Potenz, Verketten };

struct Rechnung final : Ausdruck {
  Rechenop op;
  AusdruckPtr links, rechts;
  Rechnung(int z, Rechenop o, AusdruckPtr a, AusdruckPtr b)
      : Ausdruck(z), op(o), links(std::move(a)), rechts(std::move(b)) {
    ueber(links.get());
    ueber(rechts.get());
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

// a ~ b ~ c wie Jinjas Concat: flach, die Teile als Text aneinander.
struct Verkettung final : Ausdruck {
  std::vector<AusdruckPtr> teile;
  explicit Verkettung(int z) : Ausdruck(z) {}
  void dazu(AusdruckPtr a) {
    ueber(a.get());
    teile.push_back(std::move(a));
    lang(teile.size());
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Vorzeichen final : Ausdruck {
  bool negativ;
  AusdruckPtr x;
  Vorzeichen(int z, bool n, AusdruckPtr a) : Ausdruck(z), negativ(n), x(std::move(a)) { ueber(x.get()); }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct Bedingt final : Ausdruck {
  AusdruckPtr bedingung, dann, sonst;  // sonst darf fehlen: dann undefiniert
  Bedingt(int z, AusdruckPtr b, AusdruckPtr d, AusdruckPtr s)
      : Ausdruck(z), bedingung(std::move(b)), dann(std::move(d)), sonst(std::move(s)) {
    ueber(bedingung.get());
    ueber(dann.get());
    ueber(sonst.get());
  }
  Ergebnis<const Wert*> referenz(Lauf& l, Wert& platz) const override;
};

struct ListeBauen final : Ausdruck {
  std::vector<AusdruckPtr> elemente;
  explicit ListeBauen(int z) : Ausdruck(z) {}
  void dazu(AusdruckPtr a) {
    ueber(a.get());
    elemente.push_back(std::move(a));
  }
  Ergebnis<Wert> werte(Lauf& l) const override;
};

struct AbbildungBauen final : Ausdruck {
  std::vector<std::pair<AusdruckPtr, AusdruckPtr>> paare;
  explicit AbbildungBauen(int z) : Ausdruck(z) {}
  void dazu(AusdruckPtr k, AusdruckPtr w) {
    ueber(k.get());
    ueber(w.get());
    paare.emplace_back(std::move(k), std::move(w));
  }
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

// Ziel eines set: Namen (Tupel) oder ein Attribut eines namespace().
struct Setzziel {
  std::vector<Ziel> namen;
  std::optional<Ziel> namensraum;
  std::string attribut;
};

struct Daten final : Anweisung {
  std::string text;
  Daten(int z, std::string t) : Anweisung(z), text(std::move(t)) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Ausgabe final : Anweisung {
  AusdruckPtr ausdruck;
  std::string davor;  // Text unmittelbar davor, beim Übersetzen hineingezogen
  bool aufruf;        // ein Aufruf allein: ein Makro darf unmittelbar schreiben
  const Attribut* attribut;  // {{ x.y }}: der häufigste Ausdruck, ohne virtuellen Umweg
  Ausgabe(int z, AusdruckPtr a);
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
  AusdruckPtr bedingung;  // for ... if ...; darf fehlen
  Koerper koerper;
  Koerper sonst;
  std::uint32_t loop_id;
  explicit Fuer(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Setze final : Anweisung {
  Setzziel ziel;
  AusdruckPtr wert;
  explicit Setze(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct SetzeBlock final : Anweisung {
  Setzziel ziel;
  Koerper koerper;
  std::vector<std::unique_ptr<Filteranwendung>> filter;  // {% set x | upper %}
  explicit SetzeBlock(int z) : Anweisung(z) {}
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

struct Makroparameter {
  Ziel ziel;
  AusdruckPtr vorgabe;  // darf fehlen
};

struct Makro final : Anweisung {
  Ziel ziel;
  std::vector<Makroparameter> parameter;
  Koerper koerper;
  const Vorlage* vorlage;
  bool nutzt_caller = false;
  std::uint32_t caller_id = 0;
  Makro(int z, Ziel zi, const Vorlage* v) : Anweisung(z), ziel(std::move(zi)), vorlage(v) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Mit final : Anweisung {
  std::vector<std::pair<Ziel, AusdruckPtr>> zuweisungen;
  Koerper koerper;
  explicit Mit(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Einbinden final : Anweisung {
  AusdruckPtr name;  // Text oder Liste von Texten
  bool fehlende_ignorieren = false;
  bool mit_kontext = true;
  explicit Einbinden(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Importieren final : Anweisung {
  AusdruckPtr name;
  bool mit_kontext = false;
  std::optional<Ziel> als;  // import ... as x
  std::vector<std::pair<std::string, Ziel>> namen;  // from ... import a as b
  explicit Importieren(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

// {% call(a) makro(x) %}...{% endcall %}: der Körper wird zu caller().
struct Rufblock final : Anweisung {
  std::vector<Makroparameter> parameter;
  AusdruckPtr aufruf;  // Aufruf oder Methodenaufruf
  Koerper koerper;
  const Vorlage* vorlage;
  bool nutzt_caller = false;
  std::uint32_t caller_id = 0;
  Rufblock(int z, const Vorlage* v) : Anweisung(z), vorlage(v) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Filterblock final : Anweisung {
  std::vector<std::unique_ptr<Filteranwendung>> filter;
  Koerper koerper;
  explicit Filterblock(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Maskierungsblock final : Anweisung {
  AusdruckPtr an;
  Koerper koerper;
  explicit Maskierungsblock(int z) : Anweisung(z) {}
  Ergebnis<void> fuehre_aus(Lauf& l) const override;
};

struct Vorlage {
  std::string name;
  bool maskiert = false;
  // Makros fassen den obersten Rahmen ihres Laufs; ohne Makros und extends darf ein
  // include seinen Rahmen auf dem Stapel halten.
  bool braucht_festen_rahmen = false;
  Koerper koerper;
  std::vector<const Block*> bloecke;  // alle Blöcke, auch verschachtelte
};

// ---------------------------------------------------------------- Umgebung und Lauf

}  // namespace schablone::intern

namespace schablone {

struct Umgebung::Impl {
  std::map<std::string, Filter, std::less<>> filter;
  // Eingebaute Filter, deren Ergebnis einer ihrer Eingänge ist (default): mit festen
  // Argumenten liefern sie einen Zeiger darauf statt einer Kopie. Wer einen Filter
  // gleichen Namens registriert, ersetzt auch diesen Weg.
  using Referenzfilter = intern::Filteranwendung::Referenzfunktion;
  std::map<std::string, Referenzfilter, std::less<>> referenzfilter;
  std::map<std::string, Test, std::less<>> tests;
  std::map<std::string, std::uint32_t, std::less<>> symbole;
  std::vector<std::string> symbolnamen;  // nach Symbolnummer
  std::vector<Wert> globale;  // nach Symbolnummer
  struct Methodeneintrag {
    WertArt art;
    std::string name;
    Methode methode;
  };
  std::vector<Methodeneintrag> methoden;
  Formatierer formatierer;
  bool formatierer_ist_standard = true;  // dann ohne den Umweg über std::function
  Maskierungswahl maskierung;
  std::map<std::string, std::unique_ptr<intern::Vorlage>, std::less<>> vorlagen;
  std::uint32_t loop_id;
  std::uint32_t super_id;
  std::uint32_t caller_id;
  std::uint64_t schrittgrenze = intern::StandardSchritte;

  Impl();
  std::uint32_t symbol(std::string_view name);
  const Methode* finde_methode(WertArt art, std::string_view name) const noexcept;
  const intern::Vorlage* finde_vorlage(std::string_view name) const noexcept;
};

}  // namespace schablone

namespace schablone::intern {

struct Rahmen {
  Rahmen* eltern = nullptr;
  // Nur an der Wurzel eines Laufs: der Kontext, den sie sieht (ohne: nur Globale).
  const Abbildung* kontext = nullptr;
  boost::container::small_vector<std::pair<std::uint32_t, Wert>, 4> werte;
  // Das Element einer Schleife, ohne Kopie aus der Folge geliehen; was set im Körper
  // unter demselben Namen ablegt, steht in `werte` und verdeckt es.
  std::uint32_t geliehen_id = UINT32_MAX;
  const Wert* geliehen = nullptr;

  explicit Rahmen(Rahmen* e) : eltern(e) {}
  Rahmen(const Rahmen&) = delete;
  Rahmen& operator=(const Rahmen&) = delete;
  const Wert* finde(std::uint32_t id) const noexcept {
    for (const auto& [i, w] : werte) {
      if (i == id) return &w;
    }
    return id == geliehen_id ? geliehen : nullptr;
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

using Lokale = std::vector<std::pair<std::uint32_t, Wert>>;

struct Blockkette {
  std::uint32_t id;
  boost::container::small_vector<const Block*, 3> stufen;  // die abgeleitetste zuerst
};

struct Lauf final : Renderzustand {
  const Umgebung::Impl& umgebung;
  std::string* aus;
  std::string verworfen;  // Ausgabe einer Kindvorlage nach extends
  Rahmen* rahmen = nullptr;
  Rahmen* wurzel = nullptr;
  const Vorlage* vorlage = nullptr;
  std::vector<Blockkette> bloecke;
  const Vorlage* eltern = nullptr;
  bool unterdrueckt = false;
  const Blockkette* kette = nullptr;  // für super()
  std::size_t stufe = 0;
  int tiefe = 0;
  std::uint64_t schritte = 0;
  std::uintptr_t stapelanfang = 0;
  // Ziel, in das das nächste gerufene Makro unmittelbar schreiben darf.
  std::string* direkt = nullptr;
  // Laufende call-Blöcke, innerster zuletzt; caller() sucht seinen nach Nummer.
  struct Ruf {
    std::uint64_t nummer;
    Rahmen* rahmen;
    bool maskiert;
    const Rufblock* block;
  };
  std::vector<Ruf> aktive_rufe;
  std::uint64_t rufnummer = 0;
  // Wurzeln von include und import, auf die Makros zeigen: leben bis zum Ende.
  std::deque<Rahmen> feste_rahmen;
  // import ohne Kontext ergibt je Vorlage einmal dasselbe Modul.
  std::vector<std::pair<const Vorlage*, Wert>> module;

  Lauf(const Umgebung::Impl& u, std::string& ziel)
      : umgebung(u), aus(&ziel), stapelanfang(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) {}

  void betrete(const Vorlage* v) noexcept {
    vorlage = v;
    maskiert_ = v->maskiert;
    vorlage_ = v->name;
  }
  void setze_maskiert(bool m) noexcept { maskiert_ = m; }
  // Zurück an eine frühere Stelle, auch vor die erste Vorlage.
  void zurueck(const Vorlage* v, bool maskiert) noexcept {
    vorlage = v;
    vorlage_ = v != nullptr ? std::string_view(v->name) : std::string_view();
    maskiert_ = maskiert;
  }
  // Ein Name: die Rahmen von innen nach außen, dann der Kontext der Wurzel, dann die
  // Globalen. Hier im Header, weil jeder Name und jedes Attribut darüber läuft.
  const Wert* finde(std::uint32_t id, std::string_view name, std::size_t streuwert) const noexcept {
    const Rahmen* r = rahmen;
    for (;;) {
      if (const Wert* w = r->finde(id)) return w;
      if (r->eltern == nullptr) break;
      r = r->eltern;
    }
    if (r->kontext != nullptr) {
      if (const Wert* w = r->kontext->finde(name, streuwert)) return w;
    }
    if (id < umgebung.globale.size() && !umgebung.globale[id].ist_undefiniert()) return &umgebung.globale[id];
    return nullptr;
  }
  const Blockkette* finde_kette(std::uint32_t id) const noexcept;
  // Fehler sind selten: kalt, damit die heißen Wege schlanke Rahmen behalten.
  [[gnu::cold]] Fehler fehler(FehlerArt art, std::string detail, int zeile) const;
  // Ordnet einen Fehler aus Filtern und Funktionen dieser Stelle zu, falls er noch
  // keinen Ort hat.
  [[gnu::cold]] Fehler verorte(Fehler f, int zeile) const;
  [[gnu::cold]] Ergebnis<void> ausgabe_zu_gross(int zeile) const;
  Ergebnis<void> fuehre_aus(const Koerper& k);
  Ergebnis<void> rendere_block(const Blockkette& kette, std::size_t stufe, int zeile);
  // Eine ganze Vorlage mit eigener Wurzel (Hauptvorlage, include, import), extends
  // eingeschlossen; stellt den Zustand des Aufrufers danach wieder her.
  Ergebnis<void> rendere_vorlage(const Vorlage* v, Rahmen& wurzel, std::string& ziel, int zeile);
  // Tiefer rendern: Fehler bei zu tiefer Rekursion oder zu vollem Stapel.
  Ergebnis<void> hinab(int zeile);
  void hinauf() noexcept { --tiefe; }
  // Zählt Arbeit; Fehler, wenn die Schrittgrenze erreicht ist.
  Ergebnis<void> schritt(std::uint64_t n, int zeile) {
    schritte += n;
    if (schritte > umgebung.schrittgrenze) [[unlikely]]
      return zu_viele_schritte(zeile);
    return {};
  }
  [[gnu::cold]] Ergebnis<void> zu_viele_schritte(int zeile) const;
  // Die sichtbaren Namen vom aktuellen Rahmen bis vor `bis` (innere verdecken äußere).
  Lokale lokale_bis(const Rahmen* bis) const;
  Rahmen& fester_rahmen();
};

inline const Wert* Attribut::eintrag(const Abbildung& a) const noexcept {
  std::uint32_t h = hinweis.load(std::memory_order_relaxed);
  const std::uint32_t vorher = h;
  const Wert* w = a.finde(name, streuwert, h);
  if (h != vorher) hinweis.store(h, std::memory_order_relaxed);
  return w != nullptr ? w : &Undefiniert;
}

inline const Wert* Attribut::in_abbildung(const Lauf& l) const noexcept {
  if (name_basis == nullptr) return nullptr;
  const Wert* bp = l.finde(name_basis->id, name_basis->name, name_basis->streuwert);
  if (bp == nullptr || bp->art() != WertArt::Abbildung) return nullptr;
  return eintrag(*bp->abbildung());
}

// Wertet die Argumente in `speicher` aus, feste ohne Arbeit; `zusatz` kommt als
// weiteres benanntes Argument dazu.
Ergebnis<Argumente> werte_argumente(Lauf& l, const Argliste& a, Aufrufwerte& speicher,
                                    const BenanntesArgument* zusatz = nullptr);
// Macht aus einem Wert die Folge, über die for läuft: undefiniert leer, Abbildungen
// ihre Schlüssel, Texte ihre Zeichen, Tupel-Objekte ihren Inhalt.
Ergebnis<Wert> als_folge(const Wert& w);
Ergebnis<Wert> rechne(Rechenop op, const Wert& a, const Wert& b, bool maskiert);
Ergebnis<bool> enthaelt(const Wert& behaelter, const Wert& element);
// Attribut oder Eintrag wie Jinjas getattr/getitem; undefiniert, wenn es fehlt. Ein
// Pfad mit Punkten geht mehrere Stufen hinab, Ziffern wählen in Listen.
Wert nachschlagen(const Wert& basis, std::string_view pfad);
Fehler ungueltig(std::string detail);

// namespace(): das einzige veränderliche Objekt. Es nimmt keinen Wert auf, der selbst
// einen namespace enthält; so entstehen keine Kreise und keine endlosen Ketten.
class Namensraum final : public Objekt {
 public:
  std::string_view typname() const noexcept override { return "Namespace"; }
  Wert attribut(std::string_view name) const override;
  void schreibe_text(std::string& ziel) const override;
  bool veraenderlich() const noexcept override { return true; }
  Ergebnis<void> setze(std::string_view name, Wert w) const;

 private:
  mutable Abbildung werte_;
};

// Setzt die Rahmen eines Laufs beim Verlassen zurück, auch auf Fehlerwegen.
class Rahmenwechsel {
 public:
  Rahmenwechsel(Lauf& l, Rahmen* neu) : l_(l), alt_(l.rahmen) { l.rahmen = neu; }
  ~Rahmenwechsel() { l_.rahmen = alt_; }
  Rahmenwechsel(const Rahmenwechsel&) = delete;
  Rahmenwechsel& operator=(const Rahmenwechsel&) = delete;

 private:
  Lauf& l_;
  Rahmen* alt_;
};

// Lenkt die Ausgabe in einen Puffer um, solange sie lebt.
class Mitschnitt {
 public:
  explicit Mitschnitt(Lauf& l) : l_(l), alt_(l.aus), unterdrueckt_(l.unterdrueckt) {
    l.aus = &puffer;
    l.unterdrueckt = false;
  }
  ~Mitschnitt() {
    l_.aus = alt_;
    l_.unterdrueckt = unterdrueckt_;
  }
  Mitschnitt(const Mitschnitt&) = delete;
  Mitschnitt& operator=(const Mitschnitt&) = delete;
  std::string puffer;

 private:
  Lauf& l_;
  std::string* alt_;
  bool unterdrueckt_;
};

// Übersetzt eine Quelle; der Fehler trägt schon Vorlage und Zeile.
Ergebnis<std::unique_ptr<Vorlage>> uebersetze(Umgebung::Impl& u, std::string name, std::string_view quelle,
                                               bool maskiert);

void registriere_standardfilter(Umgebung::Impl& u);
void registriere_standardtests(Umgebung::Impl& u);
void registriere_standardmethoden(Umgebung::Impl& u);
void registriere_standardfunktionen(Umgebung::Impl& u);
// Wie Jinjas tojson: Schlüssel sortiert, ", " und ": ", Nicht-ASCII als \u, dazu
// < > & ' maskiert; `einzug` > 0 rückt ein.
Ergebnis<void> schreibe_json(std::string& ziel, const Wert& w, int einzug = 0);

}  // namespace schablone::intern
