// Die Standardfilter, -tests und -methoden, mit Jinjas Bedeutung.

#include "plattform/schablone/intern/ast.hpp"
#include "plattform/schablone/intern/text.hpp"

#include <charconv>
#include <cmath>

namespace schablone::intern {

namespace {

template <class T>
std::unexpected<Fehler> fehler_von(Ergebnis<T>& e) {
  return std::unexpected(std::move(e.error()));
}

Fehler ungueltig(std::string detail) { return Fehler(FehlerArt::UngueltigeOperation, std::move(detail)); }

std::string text_von(const Wert& w) { return w.ist_text() ? std::string(w.text()) : w.als_text(); }

// Texte behalten ihre Sicher-Marke, wie Markup in Jinja.
Wert wie(const Wert& quelle, std::string text) {
  return quelle.ist_sicher() ? Wert::sicher(std::move(text)) : Wert(std::move(text));
}

template <class F>
Filter textfilter(F f) {
  return [f](const Wert& w, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    return wie(w, f(text_von(w)));
  };
}

std::optional<std::int64_t> als_ganzzahl(double f) {
  if (!std::isfinite(f)) return std::nullopt;
  const double t = std::trunc(f);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Ganzzahl wie Pythons int(): Leerraum, Vorzeichen, Unterstriche zwischen Ziffern.
std::optional<std::int64_t> lies_ganzzahl(std::string_view s, int basis) {
  s = ohne_leerraum(s);
  bool negativ = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negativ = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Betrag bis 2^63, damit auch INT64_MIN lesbar ist.
  constexpr std::uint64_t Grenze = std::uint64_t{1} << 63;
  std::uint64_t betrag = 0;
  bool ziffer_davor = false;
  for (char c : s) {
    if (c == '_') {
      if (!ziffer_davor) return std::nullopt;
      ziffer_davor = false;
      continue;
    }
    int z = -1;
    if (c >= '0' && c <= '9') z = c - '0';
    if (c >= 'a' && c <= 'z') z = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') z = c - 'A' + 10;
    if (z < 0 || z >= basis) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(basis);
    if (betrag > (Grenze - static_cast<std::uint64_t>(z)) / b) return std::nullopt;
    betrag = betrag * b + static_cast<std::uint64_t>(z);
    ziffer_davor = true;
  }
  if (!ziffer_davor) return std::nullopt;
  if (negativ) return betrag == Grenze ? INT64_MIN : -static_cast<std::int64_t>(betrag);
  if (betrag == Grenze) return std::nullopt;
  return static_cast<std::int64_t>(betrag);
}

std::optional<double> lies_gleitkomma(std::string_view s) {
  s = ohne_leerraum(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double f = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), f);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return f;
}

// Pythons round(x, n): auf den genauen Binärwert, Gleichstand zur geraden Ziffer.
double runde(double f, std::int64_t stellen) {
  if (!std::isfinite(f)) return f;
  if (stellen < 0) {
    const double faktor = std::pow(10.0, static_cast<double>(-stellen));
    return runde(f / faktor, 0) * faktor;
  }
  if (stellen > 340) return f;
  if (stellen <= 22) {
    // Schneller Weg mit demselben Ergebnis: f * 10^n genau als p + e (fma), dann
    // zur nächsten Ganzzahl, Gleichstand zur geraden.
    static constexpr double Zehner[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const double faktor = Zehner[stellen];
    const double p = f * faktor;
    if (std::fabs(p) < 4503599627370496.0 && std::fabs(p) > 1e-200) {
      const double e = std::fma(f, faktor, -p);
      double r = std::nearbyint(p);
      const double d = p - r;
      if (d == 0.5 && e > 0) r += 1;
      if (d == -0.5 && e < 0) r -= 1;
      return r / faktor;
    }
  }
  char puffer[400];
  auto r = std::to_chars(puffer, puffer + sizeof puffer, f, std::chars_format::fixed, static_cast<int>(stellen));
  double ergebnis = f;
  std::from_chars(puffer, r.ptr, ergebnis);
  return ergebnis;
}

Ergebnis<Wert> filter_round(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"precision", "method"}); !r) return fehler_von(r);
  std::int64_t stellen = 0;
  if (const Wert* p = a.parameter(0, "precision")) {
    if (p->art() != WertArt::Ganzzahl && p->art() != WertArt::Bool) {
      return std::unexpected(ungueltig("round: precision muss eine Ganzzahl sein"));
    }
    stellen = p->ganzzahl();
  }
  std::string_view methode = "common";
  if (const Wert* m = a.parameter(1, "method")) methode = m->text();
  if (methode != "common" && methode != "ceil" && methode != "floor") {
    return std::unexpected(ungueltig("round: method muss 'common', 'ceil' oder 'floor' sein"));
  }
  if (!w.ist_zahl() && w.art() != WertArt::Bool) {
    return std::unexpected(ungueltig("round braucht eine Zahl, nicht '" + std::string(w.typname()) + "'"));
  }
  if (methode == "common") {
    if (w.art() != WertArt::Gleitkomma) {
      if (stellen >= 0) return Wert(w.ganzzahl());
      return Wert(static_cast<std::int64_t>(runde(static_cast<double>(w.ganzzahl()), stellen)));
    }
    return Wert(runde(w.gleitkomma(), stellen));
  }
  const double x = w.art() == WertArt::Gleitkomma ? w.gleitkomma() : static_cast<double>(w.ganzzahl());
  const double faktor = std::pow(10.0, static_cast<double>(stellen));
  return Wert((methode == "ceil" ? std::ceil(x * faktor) : std::floor(x * faktor)) / faktor);
}

Ergebnis<Wert> filter_int(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"default", "base"}); !r) return fehler_von(r);
  const Wert* vorgabe = a.parameter(0, "default");
  const Wert ersatz = vorgabe ? *vorgabe : Wert(0);
  int basis = 10;
  if (const Wert* b = a.parameter(1, "base")) {
    if (b->art() != WertArt::Ganzzahl || b->ganzzahl() < 2 || b->ganzzahl() > 36) {
      return std::unexpected(ungueltig("int: base muss eine Ganzzahl von 2 bis 36 sein"));
    }
    basis = static_cast<int>(b->ganzzahl());
  }
  switch (w.art()) {
    case WertArt::Ganzzahl:
    case WertArt::Bool: return Wert(w.ganzzahl());
    case WertArt::Gleitkomma: {
      auto g = als_ganzzahl(w.gleitkomma());
      return g ? Wert(*g) : ersatz;
    }
    case WertArt::Text: {
      if (auto g = lies_ganzzahl(w.text(), basis)) return Wert(*g);
      if (basis == 10) {
        if (auto f = lies_gleitkomma(w.text())) {
          if (auto g = als_ganzzahl(*f)) return Wert(*g);
        }
      }
      return ersatz;
    }
    default: return ersatz;
  }
}

Ergebnis<Wert> filter_length(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  switch (w.art()) {
    case WertArt::Text: return Wert(anzahl_codepunkte(w.text()));
    case WertArt::Liste: return Wert(w.liste().size());
    case WertArt::Abbildung: return Wert(w.abbildung()->groesse());
    case WertArt::Undefiniert: return Wert(0);
    default: return std::unexpected(ungueltig("Wert vom Typ '" + std::string(w.typname()) + "' hat keine Länge"));
  }
}

Ergebnis<Wert> filter_trim(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"chars"}); !r) return fehler_von(r);
  const std::string t = text_von(w);
  const Wert* zeichen = a.parameter(0, "chars");
  if (zeichen == nullptr || zeichen->ist_keins()) return wie(w, std::string(ohne_leerraum(t)));
  const std::string_view menge = zeichen->text();
  auto gehoert = [&](std::string_view s, std::size_t pos, std::size_t& nach) {
    const std::size_t anfang = pos;
    naechster_codepunkt(s, pos);
    nach = pos;
    return menge.find(s.substr(anfang, pos - anfang)) != std::string_view::npos;
  };
  std::string_view s = t;
  std::size_t nach = 0;
  while (!s.empty() && gehoert(s, 0, nach)) s.remove_prefix(nach);
  std::size_t ende = 0;
  for (std::size_t p = 0; p < s.size(); p = nach) {
    if (!gehoert(s, p, nach)) ende = nach;
  }
  return wie(w, std::string(s.substr(0, ende)));
}

Ergebnis<Wert> filter_string(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  if (w.ist_text()) return w;
  return Wert(w.als_text());
}

Ergebnis<Wert> filter_list(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  return als_folge(w);
}

Ergebnis<Wert> filter_selectattr(const Wert& w, const Argumente& a) {
  auto p = a.positionelle();
  if (!a.benannte().empty()) {
    return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, "selectattr nimmt keine benannten Argumente"));
  }
  if (p.empty()) return std::unexpected(Fehler(FehlerArt::FehlendesArgument, "selectattr braucht ein Attribut"));
  if (!p[0].ist_text()) return std::unexpected(ungueltig("selectattr: das Attribut muss ein Text sein"));
  const Test* test = nullptr;
  if (p.size() >= 2) {
    if (!p[1].ist_text()) return std::unexpected(ungueltig("selectattr: der Test muss ein Name sein"));
    const auto& lauf = static_cast<const Lauf&>(a.zustand());
    auto t = lauf.umgebung.tests.find(p[1].text());
    if (t == lauf.umgebung.tests.end()) {
      return std::unexpected(
          Fehler(FehlerArt::UnbekannterTest, "Test '" + std::string(p[1].text()) + "' gibt es nicht"));
    }
    test = &t->second;
  }
  auto folge = als_folge(w);
  if (!folge) return folge;
  const Argumente testargumente(p.size() > 2 ? p.subspan(2) : std::span<const Wert>(), {}, a.zustand());
  Liste treffer;
  for (const Wert& e : folge->liste()) {
    const Wert feld = nachschlagen(e, p[0].text());
    bool ja = feld.wahr();
    if (test != nullptr) {
      auto r = (*test)(feld, testargumente);
      if (!r) return fehler_von(r);
      ja = *r;
    }
    if (ja) treffer.push_back(e);
  }
  return Wert(std::move(treffer));
}

Ergebnis<Wert> filter_tojson(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  std::string s;
  if (auto r = schreibe_json(s, w); !r) return fehler_von(r);
  return Wert::sicher(std::move(s));
}

Ergebnis<Wert> filter_default(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"default_value", "boolean"}); !r) return fehler_von(r);
  const Wert* vorgabe = a.parameter(0, "default_value");
  const Wert* boolesch = a.parameter(1, "boolean");
  if (w.ist_undefiniert() || (boolesch && boolesch->wahr() && !w.wahr())) {
    return vorgabe ? *vorgabe : Wert(std::string());
  }
  return w;
}

Ergebnis<Wert> filter_join(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({"d", "attribute"}); !r) return fehler_von(r);
  auto folge = als_folge(w);
  if (!folge) return folge;
  const Wert* trenner = a.parameter(0, "d");
  const Wert* attribut = a.parameter(1, "attribute");
  Liste teile;
  for (const Wert& e : folge->liste()) {
    teile.push_back(attribut && attribut->ist_text() ? nachschlagen(e, attribut->text()) : e);
  }
  bool sicher = trenner && trenner->ist_sicher();
  for (const Wert& t : teile) sicher = sicher || t.ist_sicher();
  std::string s;
  for (std::size_t i = 0; i < teile.size(); ++i) {
    if (i > 0 && trenner) {
      if (sicher && a.zustand().maskiert() && !trenner->ist_sicher()) {
        html_maskieren(s, trenner->als_text());
      } else {
        trenner->schreibe_text(s);
      }
    }
    if (sicher && a.zustand().maskiert() && !teile[i].ist_sicher()) {
      html_maskieren(s, teile[i].als_text());
    } else {
      teile[i].schreibe_text(s);
    }
  }
  if (sicher && a.zustand().maskiert()) return Wert::sicher(std::move(s));
  return Wert(std::move(s));
}

Ergebnis<Wert> filter_safe(const Wert& w, const Argumente& a) {
  if (auto r = a.pruefe({}); !r) return fehler_von(r);
  if (w.ist_sicher()) return w;
  return Wert::sicher(w.als_text());
}

Ergebnis<const Wert*> ein_argument(const Argumente& a, std::string_view name) {
  if (auto r = a.pruefe({name}); !r) return fehler_von(r);
  return a.erforderlich(0, name);
}

void schreibe_json_text(std::string& ziel, std::string_view t) {
  static constexpr char hex[] = "0123456789abcdef";
  ziel += '"';
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    switch (c) {
      case '"': ziel += "\\\""; break;
      case '\\': ziel += "\\\\"; break;
      case '\n': ziel += "\\n"; break;
      case '\r': ziel += "\\r"; break;
      case '\t': ziel += "\\t"; break;
      case '\b': ziel += "\\b"; break;
      case '\f': ziel += "\\f"; break;
      // Im HTML-Kontext dürfen diese Zeichen kein Tag und keine Entität bilden.
      case '<': ziel += "\\u003c"; break;
      case '>': ziel += "\\u003e"; break;
      case '&': ziel += "\\u0026"; break;
      case '\'': ziel += "\\u0027"; break;
      default:
        if (c < 0x20) {
          ziel += "\\u00";
          ziel += hex[c >> 4];
          ziel += hex[c & 0xf];
        } else if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(t[i + 2]) == 0xA8 || static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
          // U+2028 und U+2029 beenden in älterem JavaScript eine Zeile.
          ziel += static_cast<unsigned char>(t[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          ziel += static_cast<char>(c);
        }
    }
  }
  ziel += '"';
}

}  // namespace

Ergebnis<void> schreibe_json(std::string& ziel, const Wert& w) {
  switch (w.art()) {
    case WertArt::Keins: ziel += "null"; return {};
    case WertArt::Bool: ziel += w.boolesch() ? "true" : "false"; return {};
    case WertArt::Ganzzahl: schreibe_ganzzahl(ziel, w.ganzzahl()); return {};
    case WertArt::Gleitkomma:
      if (std::isfinite(w.gleitkomma())) {
        schreibe_gleitkomma(ziel, w.gleitkomma());
      } else {
        ziel += "null";
      }
      return {};
    case WertArt::Text: schreibe_json_text(ziel, w.text()); return {};
    case WertArt::Liste: {
      ziel += '[';
      bool erst = true;
      for (const Wert& e : w.liste()) {
        if (!erst) ziel += ',';
        erst = false;
        if (auto r = schreibe_json(ziel, e); !r) return r;
      }
      ziel += ']';
      return {};
    }
    case WertArt::Abbildung: {
      ziel += '{';
      bool erst = true;
      for (const auto& e : *w.abbildung()) {
        if (!erst) ziel += ',';
        erst = false;
        schreibe_json_text(ziel, e.schluessel);
        ziel += ':';
        if (auto r = schreibe_json(ziel, e.wert); !r) return r;
      }
      ziel += '}';
      return {};
    }
    default:
      return std::unexpected(
          ungueltig("Wert vom Typ '" + std::string(w.typname()) + "' lässt sich nicht als JSON schreiben"));
  }
}

void registriere_standardfilter(Umgebung::Impl& u) {
  u.filter["length"] = filter_length;
  u.filter["lower"] = textfilter([](const std::string& t) { return klein(t); });
  u.filter["upper"] = textfilter([](const std::string& t) { return gross(t); });
  u.filter["capitalize"] = textfilter([](const std::string& t) { return kapitalisiert(t); });
  u.filter["trim"] = filter_trim;
  u.filter["round"] = filter_round;
  u.filter["int"] = filter_int;
  u.filter["string"] = filter_string;
  u.filter["list"] = filter_list;
  u.filter["selectattr"] = filter_selectattr;
  u.filter["tojson"] = filter_tojson;
  u.filter["default"] = filter_default;
  u.filter["join"] = filter_join;
  u.filter["safe"] = filter_safe;

  u.tests["defined"] = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    return !w.ist_undefiniert();
  };
  u.tests["none"] = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    if (auto r = a.pruefe({}); !r) return fehler_von(r);
    return w.ist_keins();
  };
  u.tests["equalto"] = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    auto b = ein_argument(a, "other");
    if (!b) return fehler_von(b);
    return w == **b;
  };
  u.tests["gt"] = [](const Wert& w, const Argumente& a) -> Ergebnis<bool> {
    auto b = ein_argument(a, "other");
    if (!b) return fehler_von(b);
    auto o = vergleiche(w, **b);
    if (!o) {
      return std::unexpected(ungueltig("'>' zwischen '" + std::string(w.typname()) + "' und '" +
                                       std::string((*b)->typname()) + "' nicht möglich"));
    }
    return *o > 0;
  };
}

}  // namespace schablone::intern

namespace schablone {

void standard_methoden(Umgebung& u) {
  u.registriere_methode(WertArt::Text, "startswith", [](const Wert& selbst, const Argumente& a) -> Ergebnis<Wert> {
    auto p = intern::ein_argument(a, "prefix");
    if (!p) return intern::fehler_von(p);
    const Wert& praefix = **p;
    if (praefix.ist_text()) return Wert(selbst.text().starts_with(praefix.text()));
    if (praefix.art() == WertArt::Liste) {
      for (const Wert& e : praefix.liste()) {
        if (!e.ist_text()) return std::unexpected(intern::ungueltig("startswith braucht Texte"));
        if (selbst.text().starts_with(e.text())) return Wert(true);
      }
      return Wert(false);
    }
    return std::unexpected(intern::ungueltig("startswith braucht einen Text"));
  });
  u.registriere_methode(WertArt::Abbildung, "items", [](const Wert& selbst, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({}); !r) return intern::fehler_von(r);
    Liste paare;
    paare.reserve(selbst.abbildung()->groesse());
    for (const auto& e : *selbst.abbildung()) paare.emplace_back(Liste{Wert(e.schluessel), e.wert});
    return Wert(std::move(paare));
  });
  u.registriere_methode(WertArt::Abbildung, "get", [](const Wert& selbst, const Argumente& a) -> Ergebnis<Wert> {
    if (auto r = a.pruefe({"key", "default"}); !r) return intern::fehler_von(r);
    auto k = a.erforderlich(0, "key");
    if (!k) return intern::fehler_von(k);
    const Wert* vorgabe = a.parameter(1, "default");
    const Wert* w = (*k)->ist_text() ? selbst.abbildung()->finde((*k)->text()) : nullptr;
    if (w != nullptr) return *w;
    return vorgabe ? *vorgabe : Wert::keins();
  });
}

}  // namespace schablone
