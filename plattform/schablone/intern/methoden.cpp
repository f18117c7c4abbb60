// Methoden von Texten und Abbildungen wie in Python (auch str.format) und die
// Funktionen range, namespace und dict.

#include "plattform/schablone/intern/text.hpp"
#include "plattform/schablone/intern/werkzeug.hpp"

#include <charconv>
#include <cmath>

namespace schablone::intern {

namespace {

// ---------------------------------------------------------------- str.format

// Ein Formatangabe wie Pythons Mini-Sprache: [[füll]ausr][vorz][#][0][breite][,_][.gen][typ]
struct Formatangabe {
  // A string, because the fill may be one code point of several bytes.
  std::string fuell = " ";
  // In the char fields 0 means that the spec left the part out, so the formatter can pick its own
  // default, such as '>' for numbers and '<' for texts.
  char ausrichtung = 0;
  char vorzeichen = 0;
  bool alternativ = false;
  bool null = false;
  std::int64_t breite = -1;
  char gruppe = 0;
  // -1 must stay distinct from 0: '.0f' asks for no decimals, while a missing precision means 6
  // for 'f' and leads to schreibe_gleitkomma for floats without a type.
  std::int64_t genauigkeit = -1;
  char typ = 0;
};

constexpr std::int64_t MaxBreite = 10000;

Fehler formatfehler(std::string detail) { return ungueltig("format: " + std::move(detail)); }

bool ist_ausrichtung(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// Reads digits from pos on and leaves pos at the first other character. Without a digit it returns
// 0, so callers test for one first. The limit is checked after each digit, so n never gets beyond
// 100009 and cannot overflow.
Ergebnis<std::int64_t> zahl_in(std::string_view s, std::size_t& pos) {
  std::int64_t n = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    n = n * 10 + (s[pos] - '0');
    if (n > MaxBreite) return std::unexpected(formatfehler("Breite oder Genauigkeit zu groß"));
    ++pos;
  }
  return n;
}

// Takes the optional parts in their fixed order and moves pos past what it recognises. Whatever is
// left after the one type character is an error. '*>+8.2f' yields fill '*', alignment '>', sign
// '+', width 8, precision 2 and type 'f'.
Ergebnis<Formatangabe> lies_angabe(std::string_view s) {
  Formatangabe f;
  std::size_t pos = 0;
  if (!s.empty()) {
    std::size_t nach = 0;
    // Only moves nach past the first code point. The test for an alignment behind it must come
    // before the test of s[0]: in '<>5' the '<' is the fill and '>' the alignment.
    naechster_codepunkt(s, nach);
    if (nach < s.size() && ist_ausrichtung(s[nach])) {
      f.fuell = std::string(s.substr(0, nach));
      f.ausrichtung = s[nach];
      pos = nach + 1;
    } else if (ist_ausrichtung(s[0])) {
      f.ausrichtung = s[0];
      pos = 1;
    }
  }
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == ' ')) f.vorzeichen = s[pos++];
  if (pos < s.size() && s[pos] == '#') {
    f.alternativ = true;
    ++pos;
  }
  if (pos < s.size() && s[pos] == '0') {
    f.null = true;
    ++pos;
  }
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    auto b = zahl_in(s, pos);
    if (!b) return fehler_von(b);
    f.breite = *b;
  }
  if (pos < s.size() && (s[pos] == ',' || s[pos] == '_')) f.gruppe = s[pos++];
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return std::unexpected(formatfehler("Genauigkeit fehlt"));
    auto g = zahl_in(s, pos);
    if (!g) return fehler_von(g);
    f.genauigkeit = *g;
  }
  if (pos < s.size()) f.typ = s[pos++];
  if (pos < s.size()) return std::unexpected(formatfehler("ungültige Angabe '" + std::string(s) + "'"));
  return f;
}

// Füllt auf die Breite auf; `vorne` steht bei "=" vor der Füllung (Vorzeichen, 0x).
std::string fuelle(const Formatangabe& f, std::string vorne, std::string rumpf, char vorgabe) {
  const char ausr = f.ausrichtung != 0 ? f.ausrichtung : vorgabe;
  // Counted in code points, so 'ä' fills one place although it has two bytes.
  const auto laenge = static_cast<std::int64_t>(anzahl_codepunkte(vorne) + anzahl_codepunkte(rumpf));
  const std::int64_t fehlt = std::max<std::int64_t>(0, f.breite - laenge);
  auto wiederhole = [&](std::int64_t n) {
    std::string s;
    for (std::int64_t i = 0; i < n; ++i) s += f.fuell;
    return s;
  };
  switch (ausr) {
    case '<': return vorne + rumpf + wiederhole(fehlt);
    // An odd remainder goes to the right: 'ab' in width 5 gets one fill before and two after.
    case '^': return wiederhole(fehlt / 2) + vorne + rumpf + wiederhole(fehlt - fehlt / 2);
    // Sign and prefix stay in front of the fill: -42 with '06' becomes -00042.
    case '=': return vorne + wiederhole(fehlt) + rumpf;
    default: return wiederhole(fehlt) + vorne + rumpf;
  }
}

// Tausendertrennung im ganzzahligen Teil der Ziffern.
std::string gruppiere(std::string ziffern, char zeichen, std::size_t alle) {
  if (zeichen == 0) return ziffern;
  // Cuts off a decimal point and what follows. The set also holds the hex letters, because
  // hexadecimal integers come through here too, in groups of four.
  std::size_t ende = ziffern.find_first_not_of("0123456789abcdefABCDEF");
  if (ende == std::string::npos) ende = ziffern.size();
  std::string s;
  for (std::size_t i = 0; i < ende; ++i) {
    // Counts from the end: for '1234567' and groups of 3, six digits remain at i = 1 and three at
    // i = 4, which gives 1,234,567.
    if (i > 0 && (ende - i) % alle == 0) s += zeichen;
    s += ziffern[i];
  }
  return s + ziffern.substr(ende);
}

std::string als_text_mit(double f, std::chars_format art, int genauigkeit) {
  char puffer[512];
  auto r = std::to_chars(puffer, puffer + sizeof puffer, f, art, genauigkeit);
  if (r.ec != std::errc()) return {};
  return std::string(puffer, r.ptr);
}

void ohne_nullen(std::string& s, bool eine_stelle_behalten) {
  // The exponent is set aside first, as its own zeros must stay: '1.500e+10' becomes '1.5e+10'.
  const std::size_t e = s.find_first_of("eE");
  std::string mantisse = s.substr(0, e);
  const std::string exponent = e == std::string::npos ? "" : s.substr(e);
  if (mantisse.find('.') != std::string::npos) {
    while (mantisse.back() == '0') mantisse.pop_back();
    if (mantisse.back() == '.') {
      // Floats without a type still look like floats: '2.000' becomes '2.0' for them, but '2' for
      // 'g'.
      if (eine_stelle_behalten && exponent.empty()) {
        mantisse += '0';
      } else {
        mantisse.pop_back();
      }
    }
  }
  s = mantisse + exponent;
}

// %g und Pythons Art ohne Typ bei gegebener Genauigkeit.
std::string allgemein(double betrag, std::int64_t p, bool alternativ, bool ohne_typ) {
  if (p == 0) p = 1;
  // Rounding comes first, and the exponent is read from the rounded form. With 9.99 and p = 2 that
  // form is 1.0e+01, so the exponent is 1 and not 0.
  const std::string wiss = als_text_mit(betrag, std::chars_format::scientific, static_cast<int>(p - 1));
  const int exp = std::atoi(wiss.c_str() + wiss.find('e') + 1);
  // For 12.0 with p = 2 the exponent is 1. 'g' has the limit 2 and writes 12; without a type the
  // limit is 1 and the result is 1.2e+01.
  const std::int64_t grenze = ohne_typ ? p - 1 : p;
  std::string s;
  if (exp >= -4 && exp < grenze) {
    s = als_text_mit(betrag, std::chars_format::fixed, static_cast<int>(p - 1 - exp));
  } else {
    s = wiss;
  }
  if (!alternativ) {
    ohne_nullen(s, ohne_typ);
  } else if (s.find('.') == std::string::npos) {
    const std::size_t e = s.find('e');
    s.insert(e == std::string::npos ? s.size() : e, ".");
  }
  return s;
}

Ergebnis<std::string> formatiere_gleitkomma(double f, const Formatangabe& a, char typ) {
  std::string rumpf;
  // signbit also catches -0.0, which keeps its minus; NaN gets none.
  const bool negativ = std::signbit(f) && !std::isnan(f);
  const double betrag = std::fabs(f);
  const bool gross = typ == 'E' || typ == 'F' || typ == 'G';
  if (std::isnan(f) || std::isinf(f)) {
    rumpf = std::isnan(f) ? "nan" : "inf";
    if (gross) rumpf = std::isnan(f) ? "NAN" : "INF";
    if (typ == '%') rumpf += '%';
  } else {
    const int p = a.genauigkeit < 0 ? 6 : static_cast<int>(a.genauigkeit);
    switch (typ) {
      case 'f':
      case 'F': rumpf = als_text_mit(betrag, std::chars_format::fixed, p); break;
      case 'e':
      case 'E': rumpf = als_text_mit(betrag, std::chars_format::scientific, p); break;
      case '%': rumpf = als_text_mit(betrag * 100, std::chars_format::fixed, p); break;
      case 'g':
      case 'G':
      case 'n': rumpf = allgemein(betrag, p, a.alternativ, false); break;
      default:
        if (a.genauigkeit < 0) {
          schreibe_gleitkomma(rumpf, betrag);
        } else {
          rumpf = allgemein(betrag, a.genauigkeit, a.alternativ, true);
        }
    }
    // '#' keeps the point even when there are no decimals: 3.0 with '#.0f' gives '3.'. For 'g'
    // allgemein has already done this.
    if (a.alternativ && p == 0 && (typ == 'f' || typ == 'F' || typ == 'e' || typ == 'E' || typ == '%')) {
      const std::size_t e = rumpf.find('e');
      rumpf.insert(e == std::string::npos ? rumpf.size() : e, ".");
    }
    if (typ == '%') rumpf += '%';
    if (gross) {
      for (char& c : rumpf) c = c == 'e' ? 'E' : c;
    }
    rumpf = gruppiere(std::move(rumpf), a.gruppe, 3);
  }
  std::string vorne = negativ ? "-" : (a.vorzeichen == '+' ? "+" : (a.vorzeichen == ' ' ? " " : ""));
  return fuelle(a, std::move(vorne), std::move(rumpf), '>');
}

Ergebnis<std::string> formatiere_ganzzahl(std::int64_t g, const Formatangabe& a) {
  if (a.genauigkeit >= 0) return std::unexpected(formatfehler("Genauigkeit bei Ganzzahlen nicht erlaubt"));
  const bool negativ = g < 0;
  // Negated in unsigned arithmetic, since the smallest int64_t has no positive counterpart: it
  // yields 2^63 instead of overflowing.
  const std::uint64_t betrag = negativ ? 0 - static_cast<std::uint64_t>(g) : static_cast<std::uint64_t>(g);
  int basis = 10;
  std::string praefix;
  switch (a.typ) {
    case 'b': basis = 2; praefix = "0b"; break;
    case 'o': basis = 8; praefix = "0o"; break;
    case 'x': basis = 16; praefix = "0x"; break;
    case 'X': basis = 16; praefix = "0X"; break;
    case 'c': {
      // Surrogates are code points but have no UTF-8 form, so they are refused along with values
      // outside the Unicode range.
      if (g < 0 || g > 0x10FFFF || (g >= 0xD800 && g <= 0xDFFF)) return std::unexpected(formatfehler("%c braucht einen Codepunkt"));
      std::string s;
      schreibe_utf8(s, static_cast<char32_t>(g));
      return fuelle(a, "", std::move(s), '<');
    }
    case 0:
    case 'd':
    case 'n': break;
    default: return std::unexpected(formatfehler(std::string("unbekannter Typ '") + a.typ + "' für int"));
  }
  if (basis != 10 && a.gruppe == ',') return std::unexpected(formatfehler("',' nur bei Dezimalzahlen"));
  char puffer[72];
  auto r = std::to_chars(puffer, puffer + sizeof puffer, betrag, basis);
  std::string ziffern(puffer, r.ptr);
  if (a.typ == 'X') {
    for (char& c : ziffern) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  ziffern = gruppiere(std::move(ziffern), a.gruppe, basis == 10 ? 3 : 4);
  std::string vorne = negativ ? "-" : (a.vorzeichen == '+' ? "+" : (a.vorzeichen == ' ' ? " " : ""));
  // vorne ends up as sign, then prefix: -255 with '#x' gives -0xff. For decimals the prefix is
  // empty.
  if (a.alternativ) vorne += praefix;
  return fuelle(a, std::move(vorne), std::move(ziffern), '>');
}

// Pythons format(wert, angabe).
Ergebnis<std::string> formatiere(const Wert& w, std::string_view angabe) {
  auto a = lies_angabe(angabe);
  if (!a) return fehler_von(a);
  if (a->null && a->ausrichtung == 0) {
    a->fuell = "0";
    // Text has no sign to keep in front, and '=' is refused for it below, so a leading zero means
    // left alignment there: 'ab' with '05' gives ab000.
    a->ausrichtung = w.ist_text() ? '<' : '=';
  }
  switch (w.art()) {
    case WertArt::Text: {
      if (a->typ != 0 && a->typ != 's') return std::unexpected(formatfehler(std::string("unbekannter Typ '") + a->typ + "' für str"));
      // An '=' found here was written in the spec, since the leading zero has chosen '<' for
      // texts.
      if (a->vorzeichen != 0 || a->ausrichtung == '=' || a->alternativ || a->gruppe != 0) {
        return std::unexpected(formatfehler("ungültige Angabe für einen Text"));
      }
      std::string t(w.text());
      if (a->genauigkeit >= 0) {
        std::size_t schnitt = 0;
        // Precision shortens a text by code points. schnitt moves on by whole sequences, so resize
        // does not split a character: 'größe' with '.3' keeps 'grö', four bytes.
        for (std::int64_t i = 0; i < a->genauigkeit && schnitt < t.size(); ++i) naechster_codepunkt(t, schnitt);
        t.resize(schnitt);
      }
      return fuelle(*a, "", std::move(t), '<');
    }
    case WertArt::Bool:
      // Without a spec a Bool prints as text; with one it is handled as a number, as in Python, so
      // this test must come ahead of the fall-through.
      if (angabe.empty()) return text_von(w);
      [[fallthrough]];
    case WertArt::Ganzzahl:
      if (a->typ == 'e' || a->typ == 'E' || a->typ == 'f' || a->typ == 'F' || a->typ == 'g' || a->typ == 'G' ||
          a->typ == '%') {
        return formatiere_gleitkomma(static_cast<double>(w.ganzzahl()), *a, a->typ);
      }
      return formatiere_ganzzahl(w.ganzzahl(), *a);
    case WertArt::Gleitkomma:
      if (a->typ != 0 && std::string_view("eEfFgGn%").find(a->typ) == std::string_view::npos) {
        return std::unexpected(formatfehler(std::string("unbekannter Typ '") + a->typ + "' für float"));
      }
      return formatiere_gleitkomma(w.gleitkomma(), *a, a->typ);
    default:
      if (!angabe.empty()) {
        return std::unexpected(formatfehler("keine Angabe für '" + std::string(w.typname()) + "' möglich"));
      }
      return text_von(w);
  }
}

std::string repr(const Wert& w) {
  // Die Textform einer Liste schreibt ihre Elemente wie Python repr.
  const std::string s = Wert(Liste{w}).als_text();
  return s.substr(1, s.size() - 2);
}

class Formatlauf {
 public:
  // One object serves one call of format: the field counter and the two numbering flags carry over
  // from field to field. The arguments are held by reference and must outlive it. maskieren comes
  // from ist_sicher of the format text.
  Formatlauf(const Argumente& a, bool maskieren) : a_(a), maskieren_(maskieren) {}

  // Copies literal text, turns '{{' and '}}' into single braces and hands each field without its
  // braces to ersetze, which calls lauf again for the spec. tiefe is 0 for the text itself, so
  // specs can nest two levels deep.
  Ergebnis<std::string> lauf(std::string_view v, int tiefe) {
    if (tiefe > 2) return std::unexpected(formatfehler("zu tief verschachtelte Angabe"));
    std::string s;
    for (std::size_t i = 0; i < v.size();) {
      const char c = v[i];
      if (c == '}') {
        if (i + 1 < v.size() && v[i + 1] == '}') {
          s += '}';
          i += 2;
          continue;
        }
        return std::unexpected(formatfehler("einzelnes '}'"));
      }
      if (c != '{') {
        s += c;
        ++i;
        continue;
      }
      if (i + 1 < v.size() && v[i + 1] == '{') {
        s += '{';
        i += 2;
        continue;
      }
      std::size_t j = i + 1;
      int offen = 1;
      // Finds the matching brace, as a field may contain others: in '{1:{0}}' offen goes to 2 and
      // back to 1, so the inner '}' does not end the field.
      for (; j < v.size(); ++j) {
        if (v[j] == '{') ++offen;
        if (v[j] == '}' && --offen == 0) break;
      }
      if (j >= v.size()) return std::unexpected(formatfehler("'}' fehlt"));
      auto feld = ersetze(v.substr(i + 1, j - i - 1), tiefe);
      if (!feld) return feld;
      s += *feld;
      if (s.size() > MaxText) return std::unexpected(ungueltig("Text wird zu lang"));
      i = j + 1;
    }
    return s;
  }

 private:
  // Resolves a field name such as 'user.name[0]': the part before the first '.' or '[' picks the
  // argument, then each further step looks up inside the value found so far. A first part that is
  // empty or all digits is positional, any other is named.
  Ergebnis<Wert> suche(std::string_view name) {
    std::size_t ende = name.find_first_of(".[");
    const std::string_view erst = name.substr(0, ende);
    Wert w;
    if (erst.empty() || erst.find_first_not_of("0123456789") == std::string_view::npos) {
      std::size_t index = 0;
      if (erst.empty()) {
        // Whichever kind of numbering comes first fixes it for the run, so '{} {0}' is an error.
        // Named fields set neither flag and mix with both.
        if (manuell_) return std::unexpected(formatfehler("automatische und feste Feldnummern gemischt"));
        automatisch_ = true;
        index = naechstes_++;
      } else {
        if (automatisch_) return std::unexpected(formatfehler("automatische und feste Feldnummern gemischt"));
        manuell_ = true;
        if (erst.size() > 9) return std::unexpected(formatfehler("Feldnummer zu groß"));
        std::from_chars(erst.data(), erst.data() + erst.size(), index);
      }
      if (index >= a_.positionelle().size()) {
        return std::unexpected(formatfehler("Feld " + std::to_string(index) + " fehlt in den Argumenten"));
      }
      w = a_.positionelle()[index];
    } else {
      const Wert* b = a_.benannt(erst);
      if (b == nullptr) return std::unexpected(formatfehler("Argument '" + std::string(erst) + "' fehlt"));
      w = *b;
    }
    // ende stands on a '.' or '[' at the start of each round. A name after '.' runs to the next
    // separator or to the end, where npos stops the loop.
    while (ende != std::string_view::npos && ende < name.size()) {
      if (name[ende] == '.') {
        const std::size_t n = name.find_first_of(".[", ende + 1);
        w = nachschlagen(w, name.substr(ende + 1, n == std::string_view::npos ? std::string_view::npos : n - ende - 1));
        ende = n;
      } else {
        const std::size_t zu = name.find(']', ende);
        if (zu == std::string_view::npos) return std::unexpected(formatfehler("']' fehlt"));
        // The text between the brackets is one key as it stands, even with a '.' in it, as in
        // '[a.b]'.
        w = nachschlagen(w, name.substr(ende + 1, zu - ende - 1));
        ende = zu + 1;
        // What follows a ']' must open a new step; otherwise the loop would take it for a '['.
        if (ende < name.size() && name[ende] != '.' && name[ende] != '[') {
          return std::unexpected(formatfehler("nach ']' nur '.' oder '['"));
        }
      }
    }
    return w;
  }

  Ergebnis<std::string> ersetze(std::string_view feld, int tiefe) {
    std::size_t trenner = std::string_view::npos;
    // Splits at the first '!' or ':' outside square brackets, so a key may hold either: '0[a:b]'
    // has no spec.
    int eckig = 0;
    for (std::size_t k = 0; k < feld.size(); ++k) {
      if (feld[k] == '[') ++eckig;
      if (feld[k] == ']') --eckig;
      if (eckig == 0 && (feld[k] == '!' || feld[k] == ':')) {
        trenner = k;
        break;
      }
    }
    const std::string_view name = feld.substr(0, trenner);
    char umwandlung = 0;
    std::string angabe;
    if (trenner != std::string_view::npos) {
      std::size_t k = trenner;
      if (feld[k] == '!') {
        if (k + 1 >= feld.size()) return std::unexpected(formatfehler("Umwandlung fehlt"));
        umwandlung = feld[k + 1];
        k += 2;
        if (k < feld.size() && feld[k] != ':') return std::unexpected(formatfehler("':' erwartet"));
      }
      if (k < feld.size()) {
        // Angaben dürfen selbst Felder enthalten, etwa {:{breite}}.
        auto innen = lauf(feld.substr(k + 1), tiefe + 1);
        if (!innen) return innen;
        angabe = std::move(*innen);
      }
    }
    auto w = suche(name);
    if (!w) return fehler_von(w);
    Wert wert = std::move(*w);
    // Converts before formatting, so the spec then applies to a text: '{0!r:>10}' works even for a
    // list.
    if (umwandlung == 's') {
      wert = Wert(text_von(wert));
    } else if (umwandlung == 'r' || umwandlung == 'a') {
      wert = Wert(repr(wert));
    } else if (umwandlung != 0) {
      return std::unexpected(formatfehler(std::string("unbekannte Umwandlung '") + umwandlung + "'"));
    }
    // Wie Markup.format: sichere Werte bleiben, alles andere wird maskiert.
    if (maskieren_ && wert.ist_sicher()) {
      // Width and precision would count markup as text, and cutting could split a tag or an
      // entity.
      if (!angabe.empty()) return std::unexpected(formatfehler("keine Angabe für sicheren Text"));
      return std::string(wert.text());
    }
    auto t = formatiere(wert, angabe);
    if (!t) return t;
    // Escaping comes last, so width and precision count the characters of the value and not those
    // of entities: '<' with '>3' is padded to three characters and then escaped.
    return maskieren_ ? html_maskieren(*t) : std::move(*t);
  }

  const Argumente& a_;
  bool maskieren_;
  // Moves on only for empty field names, so '{} {x} {}' uses positions 0 and 1.
  std::size_t naechstes_ = 0;
  bool automatisch_ = false;
  bool manuell_ = false;
};

// ---------------------------------------------------------------- Textmethoden

Ergebnis<Wert> ohne_argumente(const Argumente& a, Wert w) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  return w;
}

// strip, lstrip, rstrip: Leerraum oder die Zeichen des Arguments.
Ergebnis<Wert> abschneiden(const Wert& selbst, const Argumente& a, bool links, bool rechts) {
  if (auto r = a.pruefe({"chars"}); !r) return fehler_von(r);
  const Wert* zeichen = a.parameter(0, "chars");
  if (zeichen != nullptr && !zeichen->ist_keins() && !zeichen->ist_text()) {
    return std::unexpected(typfehler("strip braucht einen Text", *zeichen));
  }
  const std::string_view t = selbst.text();
  // stueck is the byte sequence of one whole code point, so searching for it treats the argument
  // as a set of characters: 'xay' with 'yx' becomes 'a'.
  auto gehoert = [&](char32_t cp, std::string_view stueck) {
    if (zeichen == nullptr || zeichen->ist_keins()) return ist_leerraum(cp);
    return zeichen->text().find(stueck) != std::string_view::npos;
  };
  std::size_t anfang = 0;
  if (links) {
    while (anfang < t.size()) {
      std::size_t p = anfang;
      const char32_t cp = naechster_codepunkt(t, p);
      if (!gehoert(cp, t.substr(anfang, p - anfang))) break;
      anfang = p;
    }
  }
  std::size_t ende = t.size();
  // Runs forward, since UTF-8 is read from the front: ende moves behind each code point that
  // stays. For ' a b ' it ends behind 'b', and the blank between is kept. If nothing stays, ende
  // equals anfang and the result is empty.
  if (rechts) {
    ende = anfang;
    for (std::size_t p = anfang; p < t.size();) {
      const std::size_t vor = p;
      const char32_t cp = naechster_codepunkt(t, p);
      if (!gehoert(cp, t.substr(vor, p - vor))) ende = p;
    }
  }
  return wie(selbst, std::string(t.substr(anfang, ende - anfang)));
}

Ergebnis<Wert> teile(const Wert& selbst, const Argumente& a) {
  if (auto r = a.pruefe({"sep", "maxsplit"}); !r) return fehler_von(r);
  const Wert* trenner = a.parameter(0, "sep");
  std::int64_t hoechstens = -1;
  if (const Wert* m = a.parameter(1, "maxsplit")) {
    if (m->art() != WertArt::Ganzzahl) return std::unexpected(typfehler("split: maxsplit muss eine Ganzzahl sein", *m));
    hoechstens = m->ganzzahl();
  }
  const std::string_view t = selbst.text();
  Liste teile;
  if (trenner == nullptr || trenner->ist_keins()) {
    // Ohne Trenner wie Python: an Läufen von Leerraum, ohne leere Teile.
    std::size_t pos = 0;
    // Each round skips a run of whitespace, then reads one part. Blank or empty text ends the loop
    // at once and gives an empty list, unlike the branch with a separator.
    for (;;) {
      while (pos < t.size()) {
        std::size_t p = pos;
        if (!ist_leerraum(naechster_codepunkt(t, p))) break;
        pos = p;
      }
      if (pos >= t.size()) break;
      // The number of parts equals the splits done so far, so at the limit the rest is taken
      // whole: 'a b c' with maxsplit 1 gives 'a' and 'b c'.
      if (hoechstens >= 0 && static_cast<std::int64_t>(teile.size()) == hoechstens) {
        teile.push_back(wie(selbst, std::string(ohne_leerraum(t.substr(pos)))));
        break;
      }
      std::size_t ende = pos;
      while (ende < t.size()) {
        std::size_t p = ende;
        if (ist_leerraum(naechster_codepunkt(t, p))) break;
        ende = p;
      }
      teile.push_back(wie(selbst, std::string(t.substr(pos, ende - pos))));
      pos = ende;
    }
    return Wert(std::move(teile));
  }
  if (!trenner->ist_text()) return std::unexpected(typfehler("split braucht einen Text als Trenner", *trenner));
  const std::string_view s = trenner->text();
  // find would match an empty separator at pos each time, and the loop would not advance.
  if (s.empty()) return std::unexpected(ungueltig("split: leerer Trenner"));
  std::size_t pos = 0;
  for (;;) {
    const std::size_t fund = hoechstens >= 0 && static_cast<std::int64_t>(teile.size()) >= hoechstens
                                 ? std::string_view::npos
                                 : t.find(s, pos);
    if (fund == std::string_view::npos) {
      // The remainder is appended even when empty: ',a,' split at ',' gives '', 'a' and ''; an
      // empty text gives one empty part.
      teile.push_back(wie(selbst, std::string(t.substr(pos))));
      break;
    }
    teile.push_back(wie(selbst, std::string(t.substr(pos, fund - pos))));
    pos = fund + s.size();
  }
  return Wert(std::move(teile));
}

Ergebnis<Wert> praefix_test(const Wert& selbst, const Argumente& a, bool am_ende) {
  auto p = ein_argument(a, am_ende ? "suffix" : "prefix");
  if (!p) return fehler_von(p);
  auto passt = [&](const Wert& e) -> Ergebnis<bool> {
    if (!e.ist_text()) return std::unexpected(typfehler(am_ende ? "endswith braucht Texte" : "startswith braucht Texte", e));
    return am_ende ? selbst.text().ends_with(e.text()) : selbst.text().starts_with(e.text());
  };
  // A list works like Python's tuple of prefixes: the first match decides, and later elements are
  // not looked at, not even for their type. An empty list gives false.
  if ((*p)->art() == WertArt::Liste) {
    for (const Wert& e : (*p)->liste()) {
      auto r = passt(e);
      if (!r) return fehler_von(r);
      if (*r) return Wert(true);
    }
    return Wert(false);
  }
  auto r = passt(**p);
  if (!r) return fehler_von(r);
  return Wert(*r);
}

Ergebnis<Wert> ersetze_methode(const Wert& selbst, const Argumente& a) {
  if (auto r = a.pruefe({"old", "new", "count"}); !r) return fehler_von(r);
  auto alt = a.erforderlich(0, "old");
  if (!alt) return fehler_von(alt);
  auto neu = a.erforderlich(1, "new");
  if (!neu) return fehler_von(neu);
  if (!(*alt)->ist_text() || !(*neu)->ist_text()) return std::unexpected(ungueltig("replace braucht Texte"));
  // Wie Markup.replace: an sicherem Text werden die Argumente maskiert.
  const bool sicher = selbst.ist_sicher();
  // In escaped text a '<' stands as an entity, so an unescaped argument would not be found, and an
  // unescaped replacement would bring in raw markup.
  const std::string alt_t = sicher ? std::string(maskiert(**alt).text()) : std::string((*alt)->text());
  const std::string neu_t = sicher ? std::string(maskiert(**neu).text()) : std::string((*neu)->text());
  std::int64_t anzahl = -1;
  if (const Wert* c = a.parameter(2, "count")) {
    if (c->art() != WertArt::Ganzzahl) return std::unexpected(ungueltig("replace: count muss eine Ganzzahl sein"));
    anzahl = c->ganzzahl();
  }
  const std::string_view t = selbst.text();
  std::string s;
  std::size_t pos = 0;
  for (std::int64_t n = 0; !alt_t.empty() && (anzahl < 0 || n < anzahl); ++n) {
    const std::size_t fund = t.find(alt_t, pos);
    if (fund == std::string_view::npos) break;
    s.append(t.substr(pos, fund - pos));
    s += neu_t;
    if (s.size() > MaxText) return std::unexpected(ungueltig("Text wird zu lang"));
    // The search goes on behind the match in the old text, so inserted text is not searched again:
    // 'aaa' with 'aa' replaced by 'b' gives 'ba'.
    pos = fund + alt_t.size();
  }
  s.append(t.substr(pos));
  return wie(selbst, std::move(s));
}

// ---------------------------------------------------------------- Funktionen

Ergebnis<std::int64_t> bereichsgrenze(const Wert& w) {
  if (w.art() != WertArt::Ganzzahl && w.art() != WertArt::Bool) return std::unexpected(typfehler("range braucht Ganzzahlen", w));
  return w.ganzzahl();
}

Ergebnis<Wert> bereich(const Argumente& a) {
  if (!a.benannte().empty()) return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, "range nimmt keine benannten Argumente"));
  const auto p = a.positionelle();
  if (p.empty()) return std::unexpected(Fehler(FehlerArt::FehlendesArgument, "range braucht mindestens ein Argument"));
  if (p.size() > 3) return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, "range nimmt höchstens 3 Argumente"));
  // Start 0, end 0 and step 1 until overwritten. A single argument is the end, so it goes to slot
  // 1; otherwise the position is the slot.
  std::int64_t werte[3] = {0, 0, 1};
  for (std::size_t i = 0; i < p.size(); ++i) {
    auto g = bereichsgrenze(p[i]);
    if (!g) return fehler_von(g);
    werte[p.size() == 1 ? 1 : i] = *g;
  }
  const auto [anfang, ende, schritt] = werte;
  if (schritt == 0) return std::unexpected(ungueltig("range: Schrittweite 0"));
  // Ohne Überlauf: Abstand und Schrittweite als vorzeichenlose Beträge.
  std::uint64_t anzahl = 0;
  if (schritt > 0 && ende > anfang) {
    // Rounds up without a sum that could overflow: range(0, 10, 3) gives (10 - 0 - 1) / 3 + 1 = 4
    // values: 0, 3, 6 and 9. The - 1 relies on ende > anfang, as an unsigned difference of 0 would
    // wrap.
    anzahl = (static_cast<std::uint64_t>(ende) - static_cast<std::uint64_t>(anfang) - 1) /
                 static_cast<std::uint64_t>(schritt) + 1;
  } else if (schritt < 0 && ende < anfang) {
    // The same with the roles swapped: range(5, 0, -2) gives 4 / 2 + 1 = 3 values: 5, 3 and 1.
    // Negating schritt unsigned also holds for the smallest int64_t.
    anzahl = (static_cast<std::uint64_t>(anfang) - static_cast<std::uint64_t>(ende) - 1) /
                 (0 - static_cast<std::uint64_t>(schritt)) + 1;
  }
  // Must come before reserve, because the list is built in full.
  if (anzahl > static_cast<std::uint64_t>(MaxBereich)) {
    return std::unexpected(ungueltig("range zu groß: höchstens " + std::to_string(MaxBereich) + " Werte"));
  }
  Liste l;
  l.reserve(static_cast<std::size_t>(anzahl));
  for (std::uint64_t i = 0; i < anzahl; ++i) {
    // Unsigned arithmetic wraps, so a negative step works too: 5 + 1 * (2^64 - 2) is 3.
    l.emplace_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(anfang) + i * static_cast<std::uint64_t>(schritt)));
  }
  return Wert(std::move(l));
}

// dict(...) und namespace(...): eine Abbildung oder Paare, dazu benannte Argumente.
Ergebnis<Abbildung> paare_aus(const Argumente& a, std::string_view name) {
  if (a.positionelle().size() > 1) {
    return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, std::string(name) + " nimmt höchstens 1 positionelles Argument"));
  }
  Abbildung m;
  if (!a.positionelle().empty()) {
    const Wert& quelle = a.positionelle()[0];
    if (const Abbildung* q = quelle.abbildung()) {
      m = *q;
    } else if (quelle.art() == WertArt::Liste) {
      for (const Wert& e : quelle.liste()) {
        auto paar = als_folge(e);
        // A text is refused even if als_folge would give two elements for it.
        if (!paar || paar->liste().size() != 2 || !paar->liste()[0].ist_text() || e.ist_text()) {
          return std::unexpected(ungueltig(std::string(name) + " braucht Paare aus Text und Wert"));
        }
        m.setze(paar->liste()[0].text(), paar->liste()[1]);
      }
    } else {
      return std::unexpected(typfehler(std::string(name) + " braucht eine Abbildung oder Paare", quelle));
    }
  }
  for (const auto& b : a.benannte()) m.setze(b.name, b.wert);
  return m;
}

}  // namespace

void registriere_standardmethoden(Umgebung::Impl& u) {
  auto methode = [&u](WertArt art, std::string name, Methode m) {
    u.methoden.push_back({art, std::move(name), std::move(m)});
  };
  const WertArt text = WertArt::Text;
  methode(text, "upper", [](const Wert& s, const Argumente& a) { return ohne_argumente(a, wie(s, gross(s.text()))); });
  methode(text, "lower", [](const Wert& s, const Argumente& a) { return ohne_argumente(a, wie(s, klein(s.text()))); });
  methode(text, "capitalize",
          [](const Wert& s, const Argumente& a) { return ohne_argumente(a, wie(s, kapitalisiert(s.text()))); });
  methode(text, "strip", [](const Wert& s, const Argumente& a) { return abschneiden(s, a, true, true); });
  methode(text, "lstrip", [](const Wert& s, const Argumente& a) { return abschneiden(s, a, true, false); });
  methode(text, "rstrip", [](const Wert& s, const Argumente& a) { return abschneiden(s, a, false, true); });
  methode(text, "split", teile);
  methode(text, "startswith", [](const Wert& s, const Argumente& a) { return praefix_test(s, a, false); });
  methode(text, "endswith", [](const Wert& s, const Argumente& a) { return praefix_test(s, a, true); });
  methode(text, "replace", ersetze_methode);
  // ist_sicher of the format text decides whether inserted values are escaped; wie then gets s as
  // the model for the result.
  methode(text, "format", [](const Wert& s, const Argumente& a) -> Ergebnis<Wert> {
    auto t = Formatlauf(a, s.ist_sicher()).lauf(s.text(), 0);
    if (!t) return fehler_von(t);
    return wie(s, std::move(*t));
  });

  const WertArt abbildung = WertArt::Abbildung;
  methode(abbildung, "items", [](const Wert& s, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    Liste paare;
    paare.reserve(s.abbildung()->groesse());
    for (const auto& e : *s.abbildung()) paare.emplace_back(Liste{Wert(e.schluessel), e.wert});
    return Wert(std::move(paare));
  });
  methode(abbildung, "keys", [](const Wert& s, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    return als_folge(s);
  });
  methode(abbildung, "values", [](const Wert& s, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    Liste werte;
    for (const auto& e : *s.abbildung()) werte.push_back(e.wert);
    return Wert(std::move(werte));
  });
  methode(abbildung, "get", [](const Wert& s, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({"key", "default"}); !r) return fehler_von(r);
    auto k = a.erforderlich(0, "key");
    if (!k) return fehler_von(k);
    const Wert* vorgabe = a.parameter(1, "default");
    // A key that is not a text is no error and counts as not found. An entry whose value is none
    // is returned as found; the default applies only to missing keys.
    const Wert* w = (*k)->ist_text() ? s.abbildung()->finde((*k)->text()) : nullptr;
    if (w != nullptr) return *w;
    return vorgabe ? *vorgabe : Wert::keins();
  });
}

void registriere_standardfunktionen(Umgebung::Impl& u) {
  auto global = [&u](std::string_view name, Funktion f) {
    // The symbol id is the index into globale. The table grows on demand, and a second
    // registration under the same id replaces the earlier value.
    const std::uint32_t id = u.symbol(name);
    if (u.globale.size() <= id) u.globale.resize(id + 1);
    u.globale[id] = Wert::funktion(std::move(f));
  };
  global("range", bereich);
  global("dict", [](const Argumente& a) -> Ergebnis<Wert> {
    auto m = paare_aus(a, "dict");
    if (!m) return fehler_von(m);
    return Wert(std::move(*m));
  });
  global("namespace", [](const Argumente& a) -> Ergebnis<Wert> {
    auto m = paare_aus(a, "namespace");
    if (!m) return fehler_von(m);
    auto raum = std::make_shared<Namensraum>();
    // Entries go through setze one by one, as each may fail; the half-filled object is then
    // dropped.
    for (const auto& e : *m) {
      if (auto r = raum->setze(e.schluessel, e.wert); !r) return fehler_von(r);
    }
    return Wert::objekt(std::move(raum));
  });
}

}  // namespace schablone::intern

namespace schablone {

void standard_methoden(Umgebung& u) {
  // Die Maschine kennt diese Methoden schon; erneut registriert ändert sich nichts.
  (void)u;
}

}  // namespace schablone
