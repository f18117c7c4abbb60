#pragma once

// Vorlagensprache mit Jinja-Syntax: eine allgemeine Schicht, die nichts vom
// Programm weiß.
//
// Benutzung
//   schablone::Umgebung u;                    // Standardfilter und -tests sind da
//   schablone::standard_methoden(u);          // startswith, items, get
//   u.registriere_filter("doppelt", [](const Wert& w, const Argumente& a) -> Ergebnis<Wert> {...});
//   u.registriere_funktion("url_for", [](const Argumente& a) -> Ergebnis<Wert> {...});
//   u.setze_formatierer(eigener_formatierer); // sonst standard_formatierer
//   if (auto r = u.hinzufuegen("seite.html", quelle); !r) ... r.error().text()
//   auto html = u.rendere("seite.html", Wert(kontext));   // Ergebnis<std::string>
//
// Reihenfolge: erst Filter, Tests, Funktionen, Methoden und Formatierer
// registrieren, dann die Vorlagen hinzufügen. Jede Vorlage wird beim Hinzufügen
// einmal übersetzt; unbekannte Filter und Tests sind dann schon Übersetzungsfehler.
// Danach ändert niemand die Umgebung mehr: rendere() ist const, hält keinen Zustand
// und darf aus vielen Threads zugleich ohne Sperre gerufen werden.
//
// Sprache: {{ }}, {% %}, {# #} mit den Trimmzeichen "-"; ein einzelner Zeilenumbruch
// am Ende einer Quelle fällt weg. Anweisungen wie in Jinja: extends, block (mit
// super()), include (Liste, ignore missing, with/without context), import und
// from ... import, if/elif/else, for (Tupel-Entpacken, if-Filter, else, loop mit
// index, revindex, first, last, length, previtem, nextitem, cycle(), changed()), set
// (auch als Block und auf Attribute eines namespace()), macro (Vorgaben, benannte
// Argumente), call (mit caller()), with, filter, autoescape, raw. Ausdrücke:
// Literale (auch true/false/none), Listen, Tupel, Abbildungen, Attribut- und
// Indexzugriff, Teilfolgen [a:b:c], Aufrufe mit benannten Argumenten, Filterketten,
// Tests mit is/is not, not/and/or, Vergleiche, in/not in, + - * / // % **, ~,
// a if c else b. set in einer Schleife gilt nur für einen Durchlauf, wie in Jinja;
// über Durchläufe hinweg sammelt ein namespace().
//
// Grenzen: Ausdrucks- und Anweisungstiefe beim Übersetzen, Rekursion, Stapel,
// Rechenschritte, Größe von Texten, Werten und Ausgabe beim Rendern. Wer sie
// überschreitet, bekommt einen Fehler, nie einen Absturz oder einen Hänger.
//
// Werte: undefiniert (druckt nichts, ist falsch, iteriert leer; ein Attribut davon zu
// lesen ist ein Fehler), keins, bool, Ganzzahl, Gleitkomma, Text mit Sicher-Marke,
// Liste, geordnete Abbildung, Funktion, Objekt. Werte sind unveränderlich (nur ein
// namespace() ändert sich); Texte, Listen, Abbildungen, Funktionen und Objekte
// werden geteilt, Kopien sind billig.
//
// Fehler: jeder Fehler nennt Art, Einzelheit, Vorlage und Zeile, etwa
// "Syntaxfehler: 'endif' erwartet, gefunden Ende der Vorlage (seite.html, Zeile 3)".

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace schablone {

enum class FehlerArt : std::uint8_t {
  Syntax,
  UnbekannterFilter,
  UnbekannterTest,
  UnbekannteMethode,
  VorlageFehlt,
  Undefiniert,
  UngueltigeOperation,
  ZuVieleArgumente,
  FehlendesArgument,
  Schreibfehler,
};

// Die Art als Anzeigetext, etwa "Syntaxfehler" oder "ungültige Operation".
std::string_view fehlerart_text(FehlerArt art) noexcept;

struct Fehler {
  FehlerArt art;
  std::string detail;
  std::string vorlage;  // leer, solange die Maschine ihn noch nicht zugeordnet hat
  int zeile = 0;

  Fehler(FehlerArt a, std::string d) : art(a), detail(std::move(d)) {}

  // "<Art>: <Einzelheit> (<Vorlage>, Zeile <n>)"
  std::string text() const;
};

template <class T>
using Ergebnis = std::expected<T, Fehler>;

enum class WertArt : std::uint8_t {
  Undefiniert,
  Keins,
  Bool,
  Ganzzahl,
  Gleitkomma,
  Text,
  Liste,
  Abbildung,
  Funktion,
  Objekt,
};

class Wert;
class Abbildung;
class Objekt;
class Argumente;
class Renderzustand;
class Umgebung;

namespace intern {
struct Wertzugriff;
}

using Liste = std::vector<Wert>;
using Funktion = std::function<Ergebnis<Wert>(const Argumente&)>;

class Wert {
 public:
  Wert() noexcept : g_(0) {}  // undefiniert
  Wert(bool b) noexcept : art_(WertArt::Bool), g_(b ? 1 : 0) {}
  // Ganzzahlen über dem Bereich von int64 werden zur Gleitkommazahl.
  template <class T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
  Wert(T g) noexcept : art_(WertArt::Ganzzahl), g_(static_cast<std::int64_t>(g)) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (g > static_cast<T>(INT64_MAX)) {
        art_ = WertArt::Gleitkomma;
        f_ = static_cast<double>(g);
      }
    }
  }
  Wert(double f) noexcept : art_(WertArt::Gleitkomma), f_(f) {}
  Wert(const char* text);
  Wert(std::string_view text);
  Wert(std::string text);
  Wert(Liste elemente);
  Wert(Abbildung abbildung);

  static Wert keins() noexcept;
  static Wert sicher(std::string text);  // Text, der beim Ausgeben nicht maskiert wird
  static Wert funktion(Funktion f);
  static Wert objekt(std::shared_ptr<const Objekt> o);

  WertArt art() const noexcept { return art_; }
  bool ist_undefiniert() const noexcept { return art_ == WertArt::Undefiniert; }
  bool ist_keins() const noexcept { return art_ == WertArt::Keins; }
  bool ist_text() const noexcept { return art_ == WertArt::Text; }
  bool ist_zahl() const noexcept { return art_ == WertArt::Ganzzahl || art_ == WertArt::Gleitkomma; }
  bool ist_sicher() const noexcept { return art_ == WertArt::Text && sicher_; }

  // Wahrheitswert wie in Jinja: undefiniert, keins, 0, 0.0, "", leere Liste und
  // leere Abbildung sind falsch.
  bool wahr() const noexcept;

  bool boolesch() const noexcept { return g_ != 0; }     // nur bei Bool
  std::int64_t ganzzahl() const noexcept { return g_; }  // nur bei Ganzzahl und Bool
  double gleitkomma() const noexcept { return f_; }      // nur bei Gleitkomma
  std::string_view text() const noexcept;                // leer, wenn kein Text
  std::span<const Wert> liste() const noexcept;          // leer, wenn keine Liste
  const Abbildung* abbildung() const noexcept;           // nullptr, wenn keine
  const Objekt* objekt() const noexcept;                 // nullptr, wenn keins
  const Funktion* funktion() const noexcept;             // nullptr, wenn keine
  std::shared_ptr<const Objekt> objekt_geteilt() const noexcept;

  // Schachtelungstiefe (Skalare 0) und Zahl der Knoten, geteilte mehrfach gezählt,
  // beides sättigend; die Maschine begrenzt damit, was Vorlagen bauen.
  std::uint16_t tiefe() const noexcept { return tiefe_; }
  std::uint32_t knoten() const noexcept { return knoten_; }

  // Name der Art für Meldungen: "undefiniert", "none", "bool", "int", "float",
  // "str", "list", "dict", "function" oder der Typname des Objekts.
  std::string_view typname() const noexcept;

  // Standard-Textform: undefiniert leer, keins "None", "True"/"False", Ganzzahlen
  // dezimal, Gleitkommazahlen kürzest mit ".0" bei ganzen Werten (NaN, inf, -inf),
  // Texte unverändert, Listen und Abbildungen wie Python sie schreibt.
  void schreibe_text(std::string& ziel) const;
  std::string als_text() const;

  // Gleichheit wie in Jinja: 1 == 1.0, Listen elementweise, undefiniert nur mit
  // undefiniert.
  friend bool operator==(const Wert& a, const Wert& b) noexcept;

 private:
  friend struct intern::Wertzugriff;
  void vermesse(std::span<const Wert> kinder) noexcept;

  // Zusammen acht Bytes vor dem Wert: ein Wert bleibt 32 Bytes groß.
  WertArt art_ = WertArt::Undefiniert;
  bool sicher_ : 1 = false;
  // Enthält ein veränderliches Objekt (namespace); so entsteht kein Kreis.
  bool veraenderlich_ : 1 = false;
  std::uint16_t tiefe_ = 0;
  std::uint32_t knoten_ = 1;
  union {
    std::int64_t g_;
    double f_;
  };
  std::shared_ptr<const void> zeiger_;
};

// Die Zugriffe liegen hier, weil jeder Name, jedes Attribut und jede Ausgabe sie braucht.
inline std::string_view Wert::text() const noexcept {
  if (art_ != WertArt::Text) return {};
  return *static_cast<const std::string*>(zeiger_.get());
}

inline std::span<const Wert> Wert::liste() const noexcept {
  if (art_ != WertArt::Liste) return {};
  return *static_cast<const Liste*>(zeiger_.get());
}

// Ordnung wie in Jinja (Zahlen, Texte, Listen, Objekte mit eigener Ordnung);
// leer, wo keine Ordnung besteht.
std::optional<std::partial_ordering> vergleiche(const Wert& a, const Wert& b);

// Abbildung mit Textschlüsseln in Einfügereihenfolge.
class Abbildung {
 public:
  struct Eintrag {
    std::string schluessel;
    Wert wert;
  };

  Abbildung() = default;
  Abbildung(std::initializer_list<std::pair<std::string_view, Wert>> eintraege);

  // Ersetzt den Wert eines vorhandenen Schlüssels an seiner Stelle oder hängt an.
  void setze(std::string_view schluessel, Wert wert);
  const Wert* finde(std::string_view schluessel) const noexcept;
  const Wert* finde(std::string_view schluessel, std::size_t streuwert) const noexcept;
  // Wie finde(), prüft aber zuerst die Stelle `hinweis` und merkt sich die Fundstelle
  // dort: schnell bei vielen Abbildungen gleichen Aufbaus, etwa Zeilen einer Tabelle.
  const Wert* finde(std::string_view schluessel, std::size_t streuwert, std::uint32_t& hinweis) const noexcept {
    if (hinweis < eintraege_.size() && streuwerte_[hinweis] == streuwert &&
        gleich(eintraege_[hinweis].schluessel, schluessel)) {
      return &eintraege_[hinweis].wert;
    }
    return finde_neu(schluessel, streuwert, hinweis);
  }
  static std::size_t streuwert(std::string_view schluessel) noexcept;

  std::size_t groesse() const noexcept { return eintraege_.size(); }
  bool leer() const noexcept { return eintraege_.empty(); }
  std::vector<Eintrag>::const_iterator begin() const noexcept { return eintraege_.begin(); }
  std::vector<Eintrag>::const_iterator end() const noexcept { return eintraege_.end(); }

 private:
  const Wert* finde_neu(std::string_view schluessel, std::size_t streuwert, std::uint32_t& hinweis) const noexcept;
  // Schlüssel sind meist kurz: bis 16 Bytes zwei sich überlappende Wörter statt memcmp.
  static bool gleich(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 16 || n < 4) return a == b;
    if (n >= 8) return gleiche_enden<std::uint64_t>(a.data(), b.data(), n);
    return gleiche_enden<std::uint32_t>(a.data(), b.data(), n);
  }
  template <class Wort>
  static bool gleiche_enden(const char* a, const char* b, std::size_t n) noexcept {
    Wort a1, a2, b1, b2;
    __builtin_memcpy(&a1, a, sizeof(Wort));
    __builtin_memcpy(&b1, b, sizeof(Wort));
    __builtin_memcpy(&a2, a + n - sizeof(Wort), sizeof(Wort));
    __builtin_memcpy(&b2, b + n - sizeof(Wort), sizeof(Wort));
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
  }
  std::size_t position(std::string_view schluessel, std::size_t streuwert) const noexcept;
  void baue_index();
  std::vector<Eintrag> eintraege_;
  std::vector<std::size_t> streuwerte_;
  std::vector<std::uint32_t> index_;  // offene Adressierung, erst bei vielen Einträgen
};

// Ein Objekt mit Attributen und Methoden, etwa ein Datum mit strftime.
class Objekt {
 public:
  virtual ~Objekt() = default;
  // Erscheint in Fehlermeldungen, etwa "meinprogramm::Datum".
  virtual std::string_view typname() const noexcept = 0;
  // Ein unbekanntes Attribut ist undefiniert.
  virtual Wert attribut(std::string_view name) const;
  // Vorgabe: Fehler der Art UnbekannteMethode.
  virtual Ergebnis<Wert> methode(std::string_view name, const Argumente& argumente) const;
  // Textform beim Ausgeben; Vorgabe "<typname>".
  virtual void schreibe_text(std::string& ziel) const;
  // Ordnung gegenüber einem anderen Objekt; leer heißt: keine Ordnung.
  virtual std::optional<std::partial_ordering> vergleiche(const Objekt& anderes) const;
  // Die Werte, die das Objekt hält; zählt für Tiefe und Größe.
  virtual std::span<const Wert> inhalt() const noexcept { return {}; }
  // Ein Tupel: for entpackt es, Index und length sehen inhalt().
  virtual bool ist_folge() const noexcept { return false; }
  // Ändert sich nach dem Bau (namespace).
  virtual bool veraenderlich() const noexcept { return false; }
};

inline const Abbildung* Wert::abbildung() const noexcept {
  return art_ == WertArt::Abbildung ? static_cast<const Abbildung*>(zeiger_.get()) : nullptr;
}

inline const Objekt* Wert::objekt() const noexcept {
  return art_ == WertArt::Objekt ? static_cast<const Objekt*>(zeiger_.get()) : nullptr;
}

inline const Funktion* Wert::funktion() const noexcept {
  return art_ == WertArt::Funktion ? static_cast<const Funktion*>(zeiger_.get()) : nullptr;
}

struct BenanntesArgument {
  std::string_view name;
  Wert wert;
};

// Was ein Aufruf übergibt: positionelle und benannte Argumente (in der Reihenfolge
// des Aufrufs) und der Zustand des laufenden Renderns.
class Argumente {
 public:
  Argumente(std::span<const Wert> positionelle, std::span<const BenanntesArgument> benannte,
            const Renderzustand& zustand) noexcept
      : positionelle_(positionelle), benannte_(benannte), zustand_(&zustand) {}

  std::span<const Wert> positionelle() const noexcept { return positionelle_; }
  std::span<const BenanntesArgument> benannte() const noexcept { return benannte_; }
  const Wert* benannt(std::string_view name) const noexcept {
    for (const auto& b : benannte_) {
      if (b.name == name) return &b.wert;
    }
    return nullptr;
  }
  // Parameter nach Position oder Name, wie Python bindet; nullptr, wenn nicht gegeben.
  const Wert* parameter(std::size_t position, std::string_view name) const noexcept {
    if (position < positionelle_.size()) return &positionelle_[position];
    return benannte_.empty() ? nullptr : benannt(name);
  }
  // Wie parameter(), aber ein fehlender ist der Fehler FehlendesArgument.
  Ergebnis<const Wert*> erforderlich(std::size_t position, std::string_view name) const;
  // Prüft gegen die Parameterliste `namen`: nicht mehr Positionelle als Namen, nur
  // bekannte Namen, keiner doppelt. Sonst der Fehler ZuVieleArgumente.
  Ergebnis<void> pruefe(std::initializer_list<std::string_view> namen) const {
    // Der häufige Fall ohne benannte Argumente kostet so keinen Aufruf.
    if (benannte_.empty() && positionelle_.size() <= namen.size()) return {};
    return pruefe_genau(namen);
  }
  const Renderzustand& zustand() const noexcept { return *zustand_; }

 private:
  Ergebnis<void> pruefe_genau(std::initializer_list<std::string_view> namen) const;
  std::span<const Wert> positionelle_;
  std::span<const BenanntesArgument> benannte_;
  const Renderzustand* zustand_;
};

// Was Filter, Funktionen und der Formatierer vom laufenden Rendern sehen.
class Renderzustand {
 public:
  Renderzustand(const Renderzustand&) = delete;
  Renderzustand& operator=(const Renderzustand&) = delete;
  bool maskiert() const noexcept { return maskiert_; }  // HTML-Maskierung der Vorlage
  std::string_view vorlage() const noexcept { return vorlage_; }

 protected:
  Renderzustand() = default;
  ~Renderzustand() = default;
  bool maskiert_ = false;
  std::string_view vorlage_;
};

using Filter = std::function<Ergebnis<Wert>(const Wert& wert, const Argumente& argumente)>;
using Test = std::function<Ergebnis<bool>(const Wert& wert, const Argumente& argumente)>;
using Methode = std::function<Ergebnis<Wert>(const Wert& selbst, const Argumente& argumente)>;
// Schreibt den Wert jedes {{ }}-Ausdrucks in die Ausgabe.
using Formatierer =
    std::function<Ergebnis<void>(std::string& ausgabe, const Wert& wert, const Renderzustand& zustand)>;
// Wählt nach dem Vorlagennamen, ob HTML maskiert wird.
using Maskierungswahl = std::function<bool(std::string_view vorlagenname)>;

// & < > " ' werden zu &amp; &lt; &gt; &#34; &#39;, alles andere bleibt.
void html_maskieren(std::string& ziel, std::string_view text);
std::string html_maskieren(std::string_view text);

// Undefiniert schreibt nichts; sicherer Text und unmaskierte Vorlagen schreiben die
// Textform, sonst maskiert.
Ergebnis<void> standard_formatierer(std::string& ausgabe, const Wert& wert, const Renderzustand& zustand);

// Registriert startswith (Text), items und get (Abbildung) erneut; seit die Maschine
// Pythons Text- und Abbildungsmethoden selbst kennt, bleibt es für Aufrufer stehen.
void standard_methoden(Umgebung& umgebung);

class Umgebung {
 public:
  // Mit Jinjas Standardfiltern, -tests und den Funktionen range, namespace, dict,
  // den Methoden von Texten (upper, lower, split, startswith, format, ...) und
  // Abbildungen (items, keys, values, get); maskiert werden Vorlagen auf ".html",
  // ".htm" und ".xml".
  Umgebung();
  ~Umgebung();
  Umgebung(Umgebung&&) noexcept;
  Umgebung& operator=(Umgebung&&) noexcept;

  void registriere_filter(std::string name, Filter filter);
  void registriere_test(std::string name, Test test);
  void registriere_funktion(std::string name, Funktion funktion);
  void registriere_global(std::string name, Wert wert);
  void registriere_methode(WertArt art, std::string name, Methode methode);
  void setze_formatierer(Formatierer formatierer);
  void setze_maskierung(Maskierungswahl wahl);
  // Höchstzahl der Rechenschritte eines Renderns (Anweisungen, Schleifendurchläufe,
  // Elemente, die Filter durchgehen); darüber ist das Rendern ein Fehler statt ein
  // Hänger. Die Vorgabe (10^8) erreicht keine Seite.
  void setze_schrittgrenze(std::uint64_t schritte);

  // Übersetzt die Quelle (UTF-8) und legt sie unter dem Namen ab.
  Ergebnis<void> hinzufuegen(std::string name, std::string_view quelle);
  bool hat(std::string_view name) const;

  // Der Kontext ist eine Abbildung (oder undefiniert). Threadsicher.
  Ergebnis<std::string> rendere(std::string_view name, const Wert& kontext) const;
  // Hängt an `ziel` an; bei einem Fehler ist der Inhalt von `ziel` unbestimmt.
  Ergebnis<void> rendere(std::string_view name, const Wert& kontext, std::string& ziel) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace schablone
