/*
 * Reads a rule text in two passes and turns it into a Regelwerk or throws RegelwerkFehler. First
 * nlohmann's SAX parser pulls characters through ZaehlIterator and reports events to BaumAufbau,
 * which builds a tree of Knoten; both share one byte counter, which gives each node its position.
 * Then Abbildung walks the finished tree, checks fields and types, and copies the values into the
 * result. Errors from both passes end in wirf, so they share one message form.
 */
#include "kadu-kern/regelwerke/regelwerk.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>

// Strenges Lesen eines Regelwerks. nlohmann-json behielte von doppelten
// Schluesseln still den letzten und kennt keine Stellen im Text; darum baut ein
// SAX-Empfaenger einen eigenen Baum, der doppelte Schluessel ablehnt und sich zu
// jedem Wert die Stelle im Text merkt, damit jede Meldung Zeile und Spalte nennt.
namespace kadu_kern {
namespace {

// Tiefer verschachtelt ist kein Regelwerk; die Grenze schuetzt den Stapel.
constexpr std::size_t MaxTiefe = 128;

// Knoten and Glied contain each other. The vectors in Knoten may be declared with an incomplete
// element type, while Glied holds a Knoten by value and therefore has to be defined after it.
struct Glied;

// A JSON value of any kind. art tells which field holds the content; the others keep their
// defaults. For a Wahrheitswert the value itself is not stored.
struct Knoten {
  // The parser reports integers without a minus sign as unsigned and negative ones as signed: 5
  // becomes vorzeichenlos, -5 becomes ganzzahl. Code that accepts integers must handle both.
  enum class Art { null, wahrheitswert, ganzzahl, vorzeichenlos, gleitkomma, text, objekt, liste };
  Art art = Art::null;
  std::int64_t ganz = 0;
  std::uint64_t ohne_vorzeichen = 0;
  double gleitkomma = 0.0;
  std::string text;
  std::vector<Glied> glieder;
  std::vector<Knoten> elemente;
  // A number ends only when the character after it has been seen: in "[12,3]" the 12 gets stelle
  // 4, not 3.
  std::size_t stelle = 0;  // Bytes des Textes, die beim Erkennen gelesen waren
};

// A key with its value. stelle belongs to the key, so a message about an unknown field points
// there and not at the value.
struct Glied {
  std::string schluessel;
  std::size_t stelle = 0;
  Knoten wert;
};

std::string art_name(Knoten::Art art) {
  switch (art) {
    case Knoten::Art::null: return "null";
    case Knoten::Art::wahrheitswert: return "Wahrheitswert";
    // Both integer kinds share one name, since the split comes from the parser and means nothing
    // to a reader of the message.
    case Knoten::Art::ganzzahl:
    case Knoten::Art::vorzeichenlos: return "ganze Zahl";
    case Knoten::Art::gleitkomma: return "Dezimalzahl";
    case Knoten::Art::text: return "Text";
    case Knoten::Art::objekt: return "Objekt";
    case Knoten::Art::liste: return "Liste";
  }
  return "?";
}

std::string zeile_spalte(std::string_view text, std::size_t stelle) {
  // The parser can count the end of input as one more character, which would lie outside the text.
  stelle = std::min(stelle, text.size());
  const auto vorher = text.substr(0, stelle);
  const auto zeile = 1 + std::count(vorher.begin(), vorher.end(), '\n');
  const auto letzte = vorher.rfind('\n');
  const auto spalte = letzte == std::string_view::npos ? stelle : stelle - letzte - 1;
  return "Zeile " + std::to_string(zeile) + ", Spalte " + std::to_string(spalte);
}

// Liefert die Zeichen an nlohmann weiter und haelt fest, wie viele gelesen sind.
class ZaehlIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies share the same counter, so it does not matter which copy the parser advances. The
  // counter must outlive them all.
  ZaehlIterator(const char* zeiger, const char* anfang, std::size_t* gelesen)
      : zeiger_(zeiger), anfang_(anfang), gelesen_(gelesen) {}

  reference operator*() const { return *zeiger_; }
  ZaehlIterator& operator++() {
    // The counter is derived from the pointer rather than incremented, so it always matches the
    // position of the iterator that moved last.
    ++zeiger_;
    *gelesen_ = static_cast<std::size_t>(zeiger_ - anfang_);
    return *this;
  }
  ZaehlIterator operator++(int) {
    ZaehlIterator alt = *this;
    ++*this;
    return alt;
  }
  bool operator==(const ZaehlIterator& andere) const { return zeiger_ == andere.zeiger_; }

 private:
  const char* zeiger_;
  const char* anfang_;
  std::size_t* gelesen_;
};

struct Lesefehler {
  std::string was;
  std::size_t stelle = 0;
};

// Receives the parser's events and builds the tree. Returning true lets the parser go on, false
// stops it; the reason is then in fehler_. The innermost open object or list is on top of stapel_,
// and each new value is attached to it.
class BaumAufbau {
 public:
  using json = nlohmann::json;

  explicit BaumAufbau(const std::size_t* gelesen) : gelesen_(gelesen) {}

  bool null() {
    blatt(Knoten::Art::null);
    return true;
  }
  bool boolean(bool) {
    // Kein Feld eines Regelwerks ist ein Wahrheitswert; nur die Art zaehlt fuer die Meldung.
    blatt(Knoten::Art::wahrheitswert);
    return true;
  }
  bool number_integer(json::number_integer_t wert) {
    auto* k = blatt(Knoten::Art::ganzzahl);
    k->ganz = wert;
    return true;
  }
  bool number_unsigned(json::number_unsigned_t wert) {
    auto* k = blatt(Knoten::Art::vorzeichenlos);
    k->ohne_vorzeichen = wert;
    return true;
  }
  // Integers too large for 64 bits also arrive here, so 99999999999999999999 is later reported as
  // a Dezimalzahl where a whole number is expected.
  bool number_float(json::number_float_t wert, const json::string_t&) {
    auto* k = blatt(Knoten::Art::gleitkomma);
    k->gleitkomma = wert;
    return true;
  }
  bool string(json::string_t& wert) {
    // The parser hands over its string for the taking, so moving avoids a copy.
    auto* k = blatt(Knoten::Art::text);
    k->text = std::move(wert);
    return true;
  }
  bool binary(json::binary_t&) { return scheitern("Binärdaten sind kein JSON"); }
  bool start_object(std::size_t) { return oeffne(Knoten::Art::objekt); }
  bool end_object() {
    // Closing an element makes its parent the target for the next value again.
    stapel_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return oeffne(Knoten::Art::liste); }
  bool end_array() {
    stapel_.pop_back();
    return true;
  }
  bool key(json::string_t& schluessel) {
    const Knoten& objekt = *stapel_.back();
    for (const auto& glied : objekt.glieder) {
      if (glied.schluessel == schluessel) {
        return scheitern("Schlüssel \"" + schluessel + "\" kommt doppelt vor");
      }
    }
    schluessel_ = std::move(schluessel);
    // Has to be saved now, because reading the value moves the counter on.
    schluessel_stelle_ = *gelesen_;
    return true;
  }
  // Handles syntax errors found by the parser itself. When a callback returns false, the parser
  // stops without calling this, so the error set by scheitern is not overwritten.
  bool parse_error(std::size_t stelle, const std::string&, const nlohmann::detail::exception& fehler) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <was>": die
    // Stelle rechnen wir selbst wie bei allen anderen Meldungen.
    std::string was = fehler.what();
    const auto klammer = was.find("] ");
    // Cuts first the bracketed identifier, then the parser's own position up to ": ". If either
    // mark is missing, that part of the text stays.
    if (klammer != std::string::npos) was.erase(0, klammer + 2);
    const auto doppelpunkt = was.find(": ");
    if (doppelpunkt != std::string::npos) was.erase(0, doppelpunkt + 2);
    // "last read" zitiert die rohen Bytes, auch ungueltiges UTF-8; die Meldung
    // kann auf einer Fehlerseite landen.
    for (char& c : was) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    fehler_ = Lesefehler{"kein gültiges JSON: " + was, stelle};
    return false;
  }

  Knoten& wurzel() { return wurzel_; }
  const std::optional<Lesefehler>& fehler() const { return fehler_; }

 private:
  // Creates the node for a new value at the right place: as root, as member under the remembered
  // key, or as list element. The pointer returned stays valid until the same parent gets another
  // entry.
  Knoten* blatt(Knoten::Art art) {
    Knoten* k = nullptr;
    if (stapel_.empty()) {
      k = &wurzel_;
    } else if (Knoten& eltern = *stapel_.back(); eltern.art == Knoten::Art::objekt) {
      eltern.glieder.push_back(Glied{std::move(schluessel_), schluessel_stelle_, Knoten{}});
      k = &eltern.glieder.back().wert;
    } else {
      k = &eltern.elemente.emplace_back();
    }
    k->art = art;
    k->stelle = *gelesen_;
    return k;
  }

  bool oeffne(Knoten::Art art) {
    // The test comes before the node is created: 128 open levels are accepted, the 129th is
    // refused. Nodes own their children, so even destroying the tree recurses once per level.
    if (stapel_.size() >= MaxTiefe) return scheitern("zu tief verschachtelt");
    // Zeiger auf offene Eltern bleiben gueltig: an ihren Listen haengt nur das
    // jeweils innerste offene Element neue Eintraege an.
    stapel_.push_back(blatt(art));
    return true;
  }

  // Returns false so that a callback can record the error and stop the parser in one statement.
  bool scheitern(std::string was) {
    fehler_ = Lesefehler{std::move(was), *gelesen_};
    return false;
  }

  const std::size_t* gelesen_;
  Knoten wurzel_;
  std::vector<Knoten*> stapel_;
  std::string schluessel_;
  std::size_t schluessel_stelle_ = 0;
  std::optional<Lesefehler> fehler_;
};

[[noreturn]] void wirf(std::string_view schluessel, const std::string& was) {
  throw RegelwerkFehler("Regelwerk " + std::string(schluessel) + " fehlerhaft: " + was);
}

// Bildet den Baum auf die Typen ab; der erste Fehler beendet das Lesen.
class Abbildung {
 public:
  // Both views are borrowed and must outlive this object. The text serves only to compute line and
  // column for messages; the values come from the tree.
  Abbildung(std::string_view schluessel, std::string_view text) : schluessel_(schluessel), text_(text) {}

  // Builds messages such as: Feld "name" fehlt in urkunden (Zeile 3, Spalte 8). An empty path
  // means the root and is left out.
  [[noreturn]] void fehler(const std::string& was, const std::string& pfad, std::size_t stelle) const {
    std::string meldung = was;
    if (!pfad.empty()) meldung += " in " + pfad;
    meldung += " (" + zeile_spalte(text_, stelle) + ")";
    wirf(schluessel_, meldung);
  }

  // Ein Objekt mit festen Feldern: kennt es einen Schluessel nicht, ist es fehlerhaft.
  class Objekt {
   public:
    // Checks the type first, then each key present, so an unknown field is reported before a
    // missing one. The list of names is used only during construction and is not kept, since its
    // storage ends with the call.
    Objekt(const Abbildung& a, const Knoten& k, std::string pfad,
           std::initializer_list<std::string_view> felder)
        : a_(a), k_(k), pfad_(std::move(pfad)) {
      if (k.art != Knoten::Art::objekt) a.falscher_typ("Objekt", k, pfad_);
      for (const auto& glied : k.glieder) {
        if (std::find(felder.begin(), felder.end(), glied.schluessel) == felder.end()) {
          a.fehler("unbekanntes Feld \"" + glied.schluessel + "\"", pfad_, glied.stelle);
        }
      }
    }

    // A field set to null counts as present here; the conversion that follows then rejects it as
    // the wrong type. For a missing field the position is that of the object itself.
    const Knoten& pflicht(std::string_view feld) const {
      if (const auto* g = finde(feld)) return g->wert;
      a_.fehler("Feld \"" + std::string(feld) + "\" fehlt", pfad_, k_.stelle);
    }
    // Fehlend und null bedeuten dasselbe.
    const Knoten* wahlfrei(std::string_view feld) const {
      const auto* g = finde(feld);
      return g == nullptr || g->wert.art == Knoten::Art::null ? nullptr : &g->wert;
    }
    std::string pfad(std::string_view feld) const {
      return pfad_.empty() ? std::string(feld) : pfad_ + "." + std::string(feld);
    }

   private:
    // BaumAufbau has refused duplicate keys, so the first hit is the only one.
    const Glied* finde(std::string_view feld) const {
      for (const auto& glied : k_.glieder) {
        if (glied.schluessel == feld) return &glied;
      }
      return nullptr;
    }

    const Abbildung& a_;
    const Knoten& k_;
    std::string pfad_;
  };

  [[noreturn]] void falscher_typ(const std::string& erwartet, const Knoten& k,
                                 const std::string& pfad) const {
    fehler("falscher Typ: erwartet " + erwartet + ", gefunden " + art_name(k.art), pfad, k.stelle);
  }

  std::string text(const Knoten& k, const std::string& pfad) const {
    if (k.art != Knoten::Art::text) falscher_typ("Text", k, pfad);
    return k.text;
  }

  // Whole numbers are accepted where a decimal is expected, so 638 becomes 638.0. Beyond 2^53 the
  // conversion may round.
  double zahl(const Knoten& k, const std::string& pfad) const {
    switch (k.art) {
      case Knoten::Art::ganzzahl: return static_cast<double>(k.ganz);
      case Knoten::Art::vorzeichenlos: return static_cast<double>(k.ohne_vorzeichen);
      case Knoten::Art::gleitkomma: return k.gleitkomma;
      default: falscher_typ("Zahl", k, pfad);
    }
  }

  // Separates two errors: 4294967296 and -1 are whole numbers out of range, while 2.0 or "2" has
  // the wrong type. 4294967295 is still accepted.
  std::uint32_t ganz_u32(const Knoten& k, const std::string& pfad) const {
    constexpr auto Max = std::numeric_limits<std::uint32_t>::max();
    if (k.art == Knoten::Art::vorzeichenlos && k.ohne_vorzeichen <= Max) {
      return static_cast<std::uint32_t>(k.ohne_vorzeichen);
    }
    if (k.art == Knoten::Art::ganzzahl && k.ganz >= 0 && static_cast<std::uint64_t>(k.ganz) <= Max) {
      return static_cast<std::uint32_t>(k.ganz);
    }
    if (k.art == Knoten::Art::ganzzahl || k.art == Knoten::Art::vorzeichenlos) {
      fehler("Zahl außerhalb von 0 bis 4294967295", pfad, k.stelle);
    }
    falscher_typ("ganze Zahl von 0 bis 4294967295", k, pfad);
  }

  std::int64_t ganz_i64(const Knoten& k, const std::string& pfad) const {
    if (k.art == Knoten::Art::ganzzahl) return k.ganz;
    if (k.art == Knoten::Art::vorzeichenlos) {
      // Compared as unsigned, because the value may be larger than int64 can hold;
      // 9223372036854775808 is the first one refused.
      if (k.ohne_vorzeichen <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(k.ohne_vorzeichen);
      }
      fehler("Zahl außerhalb des Bereichs einer 64-Bit-Ganzzahl", pfad, k.stelle);
    }
    falscher_typ("ganze Zahl", k, pfad);
  }

  // Im Regelwerk gilt nur der klein geschriebene Text eines Werts.
  template <class E, std::size_t N>
  E aufzaehlung(const Knoten& k, const std::string& pfad, const std::array<E, N>& werte) const {
    // A value that is not text ends here with a type error, before any comparison.
    const std::string t = text(k, pfad);
    for (const E wert : werte) {
      if (t == kadu_kern::text(wert)) return wert;
    }
    std::string erwartet;
    for (std::size_t i = 0; i < N; ++i) {
      // Separates the choices with commas and puts "oder" before the last one: three values read
      // "a", "b" oder "c", two read "a" oder "b".
      erwartet += i == 0 ? "" : (i + 1 == N ? " oder " : ", ");
      erwartet += "\"" + std::string(kadu_kern::text(werte[i])) + "\"";
    }
    fehler("unbekannter Wert \"" + t + "\", erwartet " + erwartet, pfad, k.stelle);
  }

  std::optional<std::string> text_wahlfrei(const Objekt& o, std::string_view feld) const {
    // Only a missing or null field gives nothing; a value of the wrong type is still an error. The
    // two helpers below follow the same rule.
    if (const auto* k = o.wahlfrei(feld)) return text(*k, o.pfad(feld));
    return std::nullopt;
  }
  std::optional<double> zahl_wahlfrei(const Objekt& o, std::string_view feld) const {
    if (const auto* k = o.wahlfrei(feld)) return zahl(*k, o.pfad(feld));
    return std::nullopt;
  }
  std::optional<std::int64_t> i64_wahlfrei(const Objekt& o, std::string_view feld) const {
    if (const auto* k = o.wahlfrei(feld)) return ganz_i64(*k, o.pfad(feld));
    return std::nullopt;
  }
  std::string text_pflicht(const Objekt& o, std::string_view feld) const {
    return text(o.pflicht(feld), o.pfad(feld));
  }

  Eingabemaske eingabemaske(const Knoten& k, std::string pfad) const {
    const Objekt o(*this, k, std::move(pfad),
                   {"typ", "format", "trennzeichen", "vorlaufend", "nachlaufend", "hinweis"});
    // Braced initializers are evaluated from top to bottom, so with several faulty fields the
    // topmost one is reported.
    return Eingabemaske{
        .typ = text_pflicht(o, "typ"),
        .format = text_pflicht(o, "format"),
        .trennzeichen = text_pflicht(o, "trennzeichen"),
        .vorlaufend = text_pflicht(o, "vorlaufend"),
        .nachlaufend = text_pflicht(o, "nachlaufend"),
        .hinweis = text_wahlfrei(o, "hinweis"),
    };
  }

  // Keeps order and repetitions of the text, and an empty list is accepted. The index goes into
  // the path, so a bad second entry is reported under a path ending in "[1]".
  std::vector<Geschlecht> geschlechter(const Knoten& k, const std::string& pfad) const {
    if (k.art != Knoten::Art::liste) falscher_typ("Liste", k, pfad);
    std::vector<Geschlecht> ergebnis;
    for (std::size_t i = 0; i < k.elemente.size(); ++i) {
      const Knoten& e = k.elemente[i];
      const std::string e_pfad = pfad + "[" + std::to_string(i) + "]";
      const std::string t = text(e, e_pfad);
      if (t == "w") {
        ergebnis.push_back(Geschlecht::weiblich);
      } else if (t == "m") {
        ergebnis.push_back(Geschlecht::maennlich);
      } else {
        fehler("unbekanntes Geschlecht \"" + t + "\", erwartet \"w\" oder \"m\"", e_pfad, e.stelle);
      }
    }
    return ergebnis;
  }

  DisziplinKonfiguration disziplin(const Knoten& k, std::string pfad) const {
    // This list and the reads below must be changed together: a field read but not listed is
    // refused as unknown, and one listed but not read is accepted without effect.
    const Objekt o(*this, k, std::move(pfad),
                   {"name", "kategorie", "kennwert", "distanz", "gewicht", "einheit",
                    "nachkommastellen", "anzeige_einheit", "geschlecht", "ak_von", "ak_bis",
                    "plausibel_min", "plausibel_max", "hinweis", "format", "eingabemaske",
                    "wertungsrichtung"});
    DisziplinKonfiguration d;
    d.name = text_pflicht(o, "name");
    d.kategorie = aufzaehlung(o.pflicht("kategorie"), o.pfad("kategorie"), Kategorien);
    d.kennwert = text_wahlfrei(o, "kennwert");
    d.distanz = text_wahlfrei(o, "distanz");
    d.gewicht = text_wahlfrei(o, "gewicht");
    d.einheit = text_pflicht(o, "einheit");
    d.nachkommastellen = ganz_u32(o.pflicht("nachkommastellen"), o.pfad("nachkommastellen"));
    d.anzeige_einheit = text_pflicht(o, "anzeige_einheit");
    d.geschlecht = geschlechter(o.pflicht("geschlecht"), o.pfad("geschlecht"));
    d.ak_von = ganz_i64(o.pflicht("ak_von"), o.pfad("ak_von"));
    d.ak_bis = ganz_i64(o.pflicht("ak_bis"), o.pfad("ak_bis"));
    d.plausibel_min = zahl_wahlfrei(o, "plausibel_min");
    d.plausibel_max = zahl_wahlfrei(o, "plausibel_max");
    d.hinweis = text_wahlfrei(o, "hinweis");
    d.format = text_wahlfrei(o, "format");
    d.eingabemaske = eingabemaske(o.pflicht("eingabemaske"), o.pfad("eingabemaske"));
    constexpr std::array<Wertungsrichtung, 2> Richtungen{Wertungsrichtung::kleiner_ist_besser,
                                                         Wertungsrichtung::groesser_ist_besser};
    d.wertungsrichtung =
        aufzaehlung(o.pflicht("wertungsrichtung"), o.pfad("wertungsrichtung"), Richtungen);
    return d;
  }

  Sportart sportart(const Knoten& k, std::string pfad) const {
    const Objekt o(*this, k, std::move(pfad), {"name", "beschreibung", "disziplinen"});
    Sportart s;
    s.name = text_pflicht(o, "name");
    s.beschreibung = text_pflicht(o, "beschreibung");
    const Knoten& disziplinen = o.pflicht("disziplinen");
    const std::string d_pfad = o.pfad("disziplinen");
    // The keys here are freely chosen, so there is no fixed list to check and only the type is
    // tested. Each entry below is checked strictly again.
    if (disziplinen.art != Knoten::Art::objekt) falscher_typ("Objekt", disziplinen, d_pfad);
    for (const auto& glied : disziplinen.glieder) {
      // anfuegen does not look for duplicates; that each key occurs once is ensured by BaumAufbau.
      s.disziplinen.anfuegen(glied.schluessel, disziplin(glied.wert, d_pfad + "." + glied.schluessel));
    }
    return s;
  }

  // The object itself is required by regelwerk, but its fields are optional, so {} is valid and
  // leaves all of them empty.
  UrkundenKonfiguration urkunden(const Knoten& k, std::string pfad) const {
    const Objekt o(*this, k, std::move(pfad),
                   {"ehren_prozent", "sieger_prozent", "min_ehrenurkunden", "min_siegerurkunden",
                    "schwellenwerte"});
    UrkundenKonfiguration u;
    u.ehren_prozent = zahl_wahlfrei(o, "ehren_prozent");
    u.sieger_prozent = zahl_wahlfrei(o, "sieger_prozent");
    u.min_ehrenurkunden = i64_wahlfrei(o, "min_ehrenurkunden");
    u.min_siegerurkunden = i64_wahlfrei(o, "min_siegerurkunden");
    // Absent or null leaves the field empty; once the object is there, both of its texts are
    // required.
    if (const auto* s = o.wahlfrei("schwellenwerte")) {
      const Objekt so(*this, *s, o.pfad("schwellenwerte"), {"quelle", "beschreibung"});
      u.schwellenwerte = SchwellenBeschreibung{text_pflicht(so, "quelle"), text_pflicht(so, "beschreibung")};
    }
    return u;
  }

  Regelwerk regelwerk(const Knoten& k) const {
    // The root has an empty path, so the paths of its fields begin with the field name, as in
    // "urkunden.ehren_prozent".
    const Objekt o(*this, k, "",
                   {"name", "version", "beschreibung", "wertungssystem", "urkunden", "sportarten"});
    Regelwerk r;
    r.name = text_pflicht(o, "name");
    r.version = text_pflicht(o, "version");
    r.beschreibung = text_pflicht(o, "beschreibung");
    r.wertungssystem = aufzaehlung(o.pflicht("wertungssystem"), o.pfad("wertungssystem"), Wertungssysteme);
    r.urkunden = urkunden(o.pflicht("urkunden"), o.pfad("urkunden"));
    const Knoten& sportarten = o.pflicht("sportarten");
    if (sportarten.art != Knoten::Art::objekt) falscher_typ("Objekt", sportarten, "sportarten");
    for (const auto& glied : sportarten.glieder) {
      r.sportarten.anfuegen(glied.schluessel, sportart(glied.wert, "sportarten." + glied.schluessel));
    }
    return r;
  }

 private:
  std::string_view schluessel_;
  std::string_view text_;
};

}  // namespace

// Parses the whole text before mapping any of it, so a syntax error near the end is reported even
// if a field near the start is wrong too. Empty input and extra content after the root value are
// syntax errors as well.
Regelwerk lade_regelwerk(std::string_view schluessel, std::string_view json_text) {
  // nlohmann-json ueberginge eine Byte-Order-Mark still; ein Regelwerk hat keine.
  if (json_text.starts_with("\xEF\xBB\xBF")) {
    wirf(schluessel, "Byte-Order-Mark am Anfang");
  }

  // Shared by the iterators, which write it, and aufbau, which reads it, so it has to be declared
  // before them.
  std::size_t gelesen = 0;
  BaumAufbau aufbau(&gelesen);
  const char* anfang = json_text.data();
  const ZaehlIterator von(anfang, anfang, &gelesen);
  const ZaehlIterator bis(anfang + json_text.size(), anfang, &gelesen);
  if (!nlohmann::json::sax_parse(von, bis, &aufbau)) {
    const Lesefehler f = aufbau.fehler().value_or(Lesefehler{"unlesbar", gelesen});
    wirf(schluessel, f.was + " (" + zeile_spalte(json_text, f.stelle) + ")");
  }
  // Runs only after a successful parse, when the tree is complete. The result owns copies of its
  // strings and does not depend on the tree or json_text.
  return Abbildung(schluessel, json_text).regelwerk(aufbau.wurzel());
}

}  // namespace kadu_kern
