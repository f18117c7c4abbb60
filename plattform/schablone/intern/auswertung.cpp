#include "plattform/schablone/intern/ast.hpp"
#include "plattform/schablone/intern/text.hpp"

#include <cmath>

namespace schablone::intern {

namespace {

// Schachtelung von Makros und Blöcken; schützt den Stapel vor endloser Rekursion.
constexpr int MaxRendertiefe = 100;

const Wert& undefiniert() {
  static const Wert w;
  return w;
}

template <class T>
std::unexpected<Fehler> fehler_von(Ergebnis<T>& e) {
  return std::unexpected(std::move(e.error()));
}

std::string undefiniert_text(const Ausdruck& basis, std::string_view was) {
  const std::string b = basis.beschreibung();
  if (b.empty()) return std::string(was) + " eines undefinierten Werts";
  return "'" + b + "' ist undefiniert (" + std::string(was) + ")";
}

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

class Schleifenobjekt final : public Objekt {
 public:
  explicit Schleifenobjekt(std::size_t laenge) : laenge_(laenge) {}
  std::string_view typname() const noexcept override { return "loop"; }
  Wert attribut(std::string_view name) const override {
    if (name == "index") return Wert(index0 + 1);
    if (name == "index0") return Wert(index0);
    if (name == "first") return Wert(index0 == 0);
    if (name == "last") return Wert(index0 + 1 == laenge_);
    if (name == "length") return Wert(laenge_);
    return {};
  }
  std::size_t index0 = 0;

 private:
  std::size_t laenge_;
};

Ergebnis<void> binde(Lauf& l, Rahmen& r, const std::vector<Ziel>& ziele, const Wert& w, int zeile) {
  if (ziele.size() == 1) {
    r.setze(ziele[0].id, w);
    return {};
  }
  auto teile = w.liste();
  if (w.art() != WertArt::Liste || teile.size() != ziele.size()) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                    "kann Wert vom Typ '" + std::string(w.typname()) + "' nicht in " +
                                        std::to_string(ziele.size()) + " Werte entpacken",
                                    zeile));
  }
  for (std::size_t i = 0; i < ziele.size(); ++i) r.setze(ziele[i].id, teile[i]);
  return {};
}

std::string_view op_text(Rechenop op) {
  switch (op) {
    case Rechenop::Plus: return "+";
    case Rechenop::Minus: return "-";
    case Rechenop::Mal: return "*";
    case Rechenop::Geteilt: return "/";
    case Rechenop::Ganzteil: return "//";
    case Rechenop::Rest: return "%";
    case Rechenop::Verketten: return "~";
  }
  return "?";
}

std::string_view op_text(Vergleichsop op) {
  switch (op) {
    case Vergleichsop::Gleich: return "==";
    case Vergleichsop::Ungleich: return "!=";
    case Vergleichsop::Kleiner: return "<";
    case Vergleichsop::KleinerGleich: return "<=";
    case Vergleichsop::Groesser: return ">";
    case Vergleichsop::GroesserGleich: return ">=";
    case Vergleichsop::In: return "in";
    case Vergleichsop::NichtIn: return "not in";
  }
  return "?";
}

Fehler operandenfehler(std::string_view op, const Wert& a, const Wert& b) {
  return Fehler(FehlerArt::UngueltigeOperation, "'" + std::string(op) + "' zwischen '" + std::string(a.typname()) +
                                                    "' und '" + std::string(b.typname()) + "' nicht möglich");
}

bool ganzartig(const Wert& w) { return w.art() == WertArt::Ganzzahl || w.art() == WertArt::Bool; }
bool zahlartig(const Wert& w) { return ganzartig(w) || w.art() == WertArt::Gleitkomma; }
double als_double(const Wert& w) {
  return w.art() == WertArt::Gleitkomma ? w.gleitkomma() : static_cast<double>(w.ganzzahl());
}

Fehler ueberlauf() { return Fehler(FehlerArt::UngueltigeOperation, "Ganzzahlüberlauf"); }
Fehler durch_null() { return Fehler(FehlerArt::UngueltigeOperation, "Division durch null"); }

void teil_maskiert(std::string& ziel, const Wert& w) {
  if (w.ist_sicher()) {
    ziel += w.text();
  } else {
    html_maskieren(ziel, w.als_text());
  }
}

Ergebnis<Wert> wiederhole(std::string_view text, std::int64_t n) {
  if (n <= 0 || text.empty()) return Wert(std::string());
  constexpr std::size_t Grenze = 64u << 20;
  if (static_cast<std::uint64_t>(n) > Grenze / text.size()) {
    return std::unexpected(Fehler(FehlerArt::UngueltigeOperation, "Text wird zu lang"));
  }
  std::string s;
  s.reserve(text.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) s += text;
  return Wert(std::move(s));
}

}  // namespace

// ---------------------------------------------------------------- Grundlagen

Ergebnis<Wert> Ausdruck::werte(Lauf& l) const {
  Wert platz;
  auto r = referenz(l, platz);
  if (!r) return fehler_von(r);
  if (*r == &platz) return platz;
  return **r;
}

Ergebnis<const Wert*> Ausdruck::referenz(Lauf& l, Wert& platz) const {
  auto r = werte(l);
  if (!r) return fehler_von(r);
  platz = std::move(*r);
  return &platz;
}

const Wert* Lauf::finde(std::uint32_t id, std::string_view name, std::size_t streuwert) const noexcept {
  for (const Rahmen* r = rahmen; r != nullptr; r = r->eltern) {
    if (const Wert* w = r->finde(id)) return w;
  }
  if (kontext != nullptr) {
    if (const Wert* w = kontext->finde(name, streuwert)) return w;
  }
  if (id < umgebung.globale.size() && !umgebung.globale[id].ist_undefiniert()) return &umgebung.globale[id];
  return nullptr;
}

const Blockkette* Lauf::finde_kette(std::uint32_t id) const noexcept {
  for (const auto& k : bloecke) {
    if (k.id == id) return &k;
  }
  return nullptr;
}

Fehler Lauf::fehler(FehlerArt art, std::string detail, int zeile) const {
  Fehler f(art, std::move(detail));
  if (vorlage != nullptr) f.vorlage = vorlage->name;
  f.zeile = zeile;
  return f;
}

Fehler Lauf::verorte(Fehler f, int zeile) const {
  if (f.vorlage.empty()) {
    if (vorlage != nullptr) f.vorlage = vorlage->name;
    f.zeile = zeile;
  }
  return f;
}

Ergebnis<void> Lauf::fuehre_aus(const Koerper& k) {
  for (const auto& a : k) {
    if (auto r = a->fuehre_aus(*this); !r) return r;
  }
  return {};
}

Ergebnis<void> Lauf::rendere_block(const Blockkette& k, std::size_t s, int zeile) {
  if (tiefe >= MaxRendertiefe) return std::unexpected(fehler(FehlerArt::UngueltigeOperation, "zu tiefe Rekursion", zeile));
  const Block* b = k.stufen[s];
  Rahmen r(wurzel);
  const Vorlage* alte_vorlage = vorlage;
  const Blockkette* alte_kette = kette;
  const std::size_t alte_stufe = stufe;
  ++tiefe;
  betrete(b->vorlage);
  kette = &k;
  stufe = s;
  Ergebnis<void> e;
  {
    Rahmenwechsel w(*this, &r);
    e = fuehre_aus(b->koerper);
  }
  --tiefe;
  betrete(alte_vorlage);
  kette = alte_kette;
  stufe = alte_stufe;
  return e;
}

void Argliste::vorbereiten() {
  for (const auto& p : positionelle) {
    if (p->konstante() == nullptr) return;
  }
  for (const auto& [name, ausdruck] : benannte) {
    if (ausdruck->konstante() == nullptr) return;
  }
  for (const auto& p : positionelle) feste_positionelle.push_back(*p->konstante());
  for (const auto& [name, ausdruck] : benannte) feste_benannte.push_back({name, *ausdruck->konstante()});
  fest = true;
}

Ergebnis<Argumente> werte_argumente(Lauf& l, const Argliste& a, Aufrufwerte& speicher) {
  if (a.fest) return Argumente(a.feste_positionelle, a.feste_benannte, l);
  for (const auto& p : a.positionelle) {
    auto w = p->werte(l);
    if (!w) return fehler_von(w);
    speicher.positionelle.push_back(std::move(*w));
  }
  for (const auto& [name, ausdruck] : a.benannte) {
    auto w = ausdruck->werte(l);
    if (!w) return fehler_von(w);
    speicher.benannte.push_back(BenanntesArgument{name, std::move(*w)});
  }
  return Argumente(speicher.positionelle, speicher.benannte, l);
}

Ergebnis<Wert> als_folge(const Wert& w) {
  switch (w.art()) {
    case WertArt::Liste: return w;
    case WertArt::Undefiniert: return Wert(Liste{});
    case WertArt::Abbildung: {
      Liste schluessel;
      schluessel.reserve(w.abbildung()->groesse());
      for (const auto& e : *w.abbildung()) schluessel.emplace_back(e.schluessel);
      return Wert(std::move(schluessel));
    }
    case WertArt::Text: {
      Liste zeichen;
      const std::string_view t = w.text();
      for (std::size_t pos = 0; pos < t.size();) {
        const std::size_t anfang = pos;
        naechster_codepunkt(t, pos);
        zeichen.emplace_back(t.substr(anfang, pos - anfang));
      }
      return Wert(std::move(zeichen));
    }
    default:
      return std::unexpected(Fehler(FehlerArt::UngueltigeOperation,
                                    "Wert vom Typ '" + std::string(w.typname()) + "' ist nicht iterierbar"));
  }
}

Wert nachschlagen(const Wert& basis, std::string_view pfad) {
  Wert w = basis;
  while (true) {
    const std::size_t punkt = pfad.find('.');
    const std::string_view teil = pfad.substr(0, punkt);
    if (const Abbildung* a = w.abbildung()) {
      const Wert* e = a->finde(teil);
      w = e ? *e : Wert();
    } else if (const Objekt* o = w.objekt()) {
      w = o->attribut(teil);
    } else if (w.art() == WertArt::Liste && !teil.empty() &&
               teil.find_first_not_of("0123456789") == std::string_view::npos) {
      std::size_t i = 0;
      for (char c : teil) i = i * 10 + static_cast<std::size_t>(c - '0');
      auto l = w.liste();
      w = i < l.size() ? l[i] : Wert();
    } else {
      return {};
    }
    if (punkt == std::string_view::npos) return w;
    pfad.remove_prefix(punkt + 1);
  }
}

Ergebnis<bool> enthaelt(const Wert& behaelter, const Wert& element) {
  switch (behaelter.art()) {
    case WertArt::Text:
      if (!element.ist_text()) return std::unexpected(operandenfehler("in", element, behaelter));
      return behaelter.text().find(element.text()) != std::string_view::npos;
    case WertArt::Liste:
      for (const Wert& e : behaelter.liste()) {
        if (e == element) return true;
      }
      return false;
    case WertArt::Abbildung: return element.ist_text() && behaelter.abbildung()->finde(element.text()) != nullptr;
    case WertArt::Undefiniert: return false;
    default: return std::unexpected(operandenfehler("in", element, behaelter));
  }
}

Ergebnis<Wert> rechne(Rechenop op, const Wert& a, const Wert& b, bool maskiert) {
  if (op == Rechenop::Verketten) {
    std::string s;
    if (maskiert && (a.ist_sicher() || b.ist_sicher())) {
      teil_maskiert(s, a);
      teil_maskiert(s, b);
      return Wert::sicher(std::move(s));
    }
    a.schreibe_text(s);
    b.schreibe_text(s);
    return Wert(std::move(s));
  }
  if (a.ist_undefiniert() || b.ist_undefiniert()) {
    return std::unexpected(Fehler(FehlerArt::Undefiniert,
                                  "'" + std::string(op_text(op)) + "' mit einem undefinierten Wert nicht möglich"));
  }
  if (zahlartig(a) && zahlartig(b)) {
    if (ganzartig(a) && ganzartig(b)) {
      const std::int64_t x = a.ganzzahl();
      const std::int64_t y = b.ganzzahl();
      std::int64_t r = 0;
      switch (op) {
        case Rechenop::Plus:
          if (__builtin_add_overflow(x, y, &r)) return std::unexpected(ueberlauf());
          return Wert(r);
        case Rechenop::Minus:
          if (__builtin_sub_overflow(x, y, &r)) return std::unexpected(ueberlauf());
          return Wert(r);
        case Rechenop::Mal:
          if (__builtin_mul_overflow(x, y, &r)) return std::unexpected(ueberlauf());
          return Wert(r);
        case Rechenop::Geteilt:
          if (y == 0) return std::unexpected(durch_null());
          return Wert(static_cast<double>(x) / static_cast<double>(y));
        case Rechenop::Ganzteil: {
          if (y == 0) return std::unexpected(durch_null());
          if (y == -1 && x == INT64_MIN) return std::unexpected(ueberlauf());
          std::int64_t q = x / y;
          if (x % y != 0 && ((x < 0) != (y < 0))) --q;
          return Wert(q);
        }
        case Rechenop::Rest: {
          if (y == 0) return std::unexpected(durch_null());
          if (y == -1) return Wert(0);
          std::int64_t m = x % y;
          if (m != 0 && ((m < 0) != (y < 0))) m += y;
          return Wert(m);
        }
        case Rechenop::Verketten: break;
      }
    }
    const double x = als_double(a);
    const double y = als_double(b);
    switch (op) {
      case Rechenop::Plus: return Wert(x + y);
      case Rechenop::Minus: return Wert(x - y);
      case Rechenop::Mal: return Wert(x * y);
      case Rechenop::Geteilt:
        if (y == 0) return std::unexpected(durch_null());
        return Wert(x / y);
      case Rechenop::Ganzteil:
        if (y == 0) return std::unexpected(durch_null());
        return Wert(std::floor(x / y));
      case Rechenop::Rest: {
        if (y == 0) return std::unexpected(durch_null());
        double m = std::fmod(x, y);
        if (m != 0 && ((m < 0) != (y < 0))) m += y;
        return Wert(m);
      }
      case Rechenop::Verketten: break;
    }
  }
  if (op == Rechenop::Plus && a.ist_text() && b.ist_text()) {
    std::string s(a.text());
    s += b.text();
    if (a.ist_sicher() && b.ist_sicher()) return Wert::sicher(std::move(s));
    return Wert(std::move(s));
  }
  if (op == Rechenop::Plus && a.art() == WertArt::Liste && b.art() == WertArt::Liste) {
    Liste l(a.liste().begin(), a.liste().end());
    l.insert(l.end(), b.liste().begin(), b.liste().end());
    return Wert(std::move(l));
  }
  if (op == Rechenop::Mal && a.ist_text() && ganzartig(b)) return wiederhole(a.text(), b.ganzzahl());
  if (op == Rechenop::Mal && ganzartig(a) && b.ist_text()) return wiederhole(b.text(), a.ganzzahl());
  return std::unexpected(operandenfehler(op_text(op), a, b));
}

// ---------------------------------------------------------------- Ausdrücke

Ergebnis<const Wert*> Name::referenz(Lauf& l, Wert&) const {
  if (const Wert* w = l.finde(id, name, streuwert)) return w;
  return &undefiniert();
}

std::string Attribut::beschreibung() const {
  std::string b = basis->beschreibung();
  return b.empty() ? b : b + "." + name;
}

Ergebnis<const Wert*> Attribut::referenz(Lauf& l, Wert& platz) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  const Wert& bw = **b;
  switch (bw.art()) {
    case WertArt::Undefiniert:
      return std::unexpected(
          l.fehler(FehlerArt::Undefiniert, undefiniert_text(*basis, "Attribut '" + name + "'"), zeile));
    case WertArt::Abbildung: {
      std::uint32_t h = hinweis.load(std::memory_order_relaxed);
      const std::uint32_t vorher = h;
      const Wert* w = bw.abbildung()->finde(name, streuwert, h);
      if (h != vorher) hinweis.store(h, std::memory_order_relaxed);
      if (w == nullptr) return &undefiniert();
      if (*b != &basisplatz) return w;
      platz = *w;
      return &platz;
    }
    case WertArt::Objekt: platz = bw.objekt()->attribut(name); return &platz;
    default: return &undefiniert();
  }
}

std::string Index::beschreibung() const {
  std::string b = basis->beschreibung();
  if (b.empty()) return b;
  const Wert* k = schluessel->konstante();
  if (k == nullptr) return b + "[...]";
  std::string t;
  k->schreibe_text(t);
  return b + "[" + t + "]";
}

Ergebnis<const Wert*> Index::referenz(Lauf& l, Wert& platz) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  Wert schluesselplatz;
  auto s = schluessel->referenz(l, schluesselplatz);
  if (!s) return fehler_von(s);
  const Wert& bw = **b;
  const Wert& sw = **s;
  const Wert* treffer = nullptr;
  switch (bw.art()) {
    case WertArt::Undefiniert:
      return std::unexpected(l.fehler(FehlerArt::Undefiniert, undefiniert_text(*basis, "Eintrag"), zeile));
    case WertArt::Abbildung:
      if (sw.ist_text()) treffer = bw.abbildung()->finde(sw.text());
      break;
    case WertArt::Liste:
      if (ganzartig(sw)) {
        auto elemente = bw.liste();
        std::int64_t i = sw.ganzzahl();
        if (i < 0) i += static_cast<std::int64_t>(elemente.size());
        if (i >= 0 && static_cast<std::size_t>(i) < elemente.size()) treffer = &elemente[static_cast<std::size_t>(i)];
      }
      break;
    case WertArt::Objekt:
      if (sw.ist_text()) {
        platz = bw.objekt()->attribut(sw.text());
        return &platz;
      }
      break;
    default: break;
  }
  if (treffer == nullptr) return &undefiniert();
  if (*b != &basisplatz) return treffer;
  platz = *treffer;
  return &platz;
}

Ergebnis<Wert> Aufruf::werte(Lauf& l) const {
  Wert zielplatz;
  auto z = ziel->referenz(l, zielplatz);
  if (!z) return fehler_von(z);
  const Wert& f = **z;
  if (const Funktion* fn = f.funktion()) {
    Aufrufwerte speicher;
    auto args = werte_argumente(l, argumente, speicher);
    if (!args) return fehler_von(args);
    auto r = (*fn)(*args);
    if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
    return r;
  }
  if (f.ist_undefiniert()) {
    const std::string b = ziel->beschreibung();
    return std::unexpected(
        l.fehler(FehlerArt::Undefiniert,
                 b.empty() ? "undefinierter Wert ist nicht aufrufbar" : "'" + b + "' ist undefiniert und nicht aufrufbar",
                 zeile));
  }
  return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                  "Wert vom Typ '" + std::string(f.typname()) + "' ist nicht aufrufbar", zeile));
}

Ergebnis<Wert> Methodenaufruf::werte(Lauf& l) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  const Wert& bw = **b;
  if (bw.ist_undefiniert()) {
    return std::unexpected(
        l.fehler(FehlerArt::Undefiniert, undefiniert_text(*basis, "Methode '" + name + "'"), zeile));
  }
  Aufrufwerte speicher;
  auto argumente_oder_fehler = werte_argumente(l, argumente, speicher);
  if (!argumente_oder_fehler) return fehler_von(argumente_oder_fehler);
  const Argumente& args = *argumente_oder_fehler;
  Ergebnis<Wert> r = Wert();
  if (const Objekt* o = bw.objekt()) {
    r = o->methode(name, args);
  } else if (const Methode* m = l.umgebung.finde_methode(bw.art(), name)) {
    r = (*m)(bw, args);
  } else if (const Wert* feld = bw.abbildung() ? bw.abbildung()->finde(name, streuwert) : nullptr;
             feld != nullptr && feld->funktion() != nullptr) {
    r = (*feld->funktion())(args);
  } else {
    return std::unexpected(l.fehler(FehlerArt::UnbekannteMethode,
                                    "Methode '" + name + "' gibt es für '" + std::string(bw.typname()) + "' nicht",
                                    zeile));
  }
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  return r;
}

Ergebnis<Wert> Superaufruf::werte(Lauf& l) const {
  if (l.kette == nullptr) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation, "super() außerhalb eines Blocks", zeile));
  }
  if (l.stufe + 1 >= l.kette->stufen.size()) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                    "Block '" + l.kette->stufen[l.stufe]->name + "' hat keinen übergeordneten Block",
                                    zeile));
  }
  Mitschnitt m(l);
  if (auto r = l.rendere_block(*l.kette, l.stufe + 1, zeile); !r) return fehler_von(r);
  return Wert::sicher(std::move(m.puffer));
}

Ergebnis<Wert> Filteranwendung::werte(Lauf& l) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  Aufrufwerte speicher;
  auto args = werte_argumente(l, argumente, speicher);
  if (!args) return fehler_von(args);
  auto r = (*filter)(**b, *args);
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  return r;
}

Ergebnis<Wert> Testanwendung::werte(Lauf& l) const {
  Wert basisplatz;
  auto b = basis->referenz(l, basisplatz);
  if (!b) return fehler_von(b);
  Aufrufwerte speicher;
  auto args = werte_argumente(l, argumente, speicher);
  if (!args) return fehler_von(args);
  auto r = (*test)(**b, *args);
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  return Wert(*r != verneint);
}

Ergebnis<Wert> Nicht::werte(Lauf& l) const {
  Wert platz;
  auto r = x->referenz(l, platz);
  if (!r) return fehler_von(r);
  return Wert(!(*r)->wahr());
}

Ergebnis<const Wert*> Logik::referenz(Lauf& l, Wert& platz) const {
  auto a = links->referenz(l, platz);
  if (!a) return a;
  if ((*a)->wahr() != und) return a;
  return rechts->referenz(l, platz);
}

Ergebnis<Wert> Vergleich::werte(Lauf& l) const {
  Wert plaetze[3];
  auto a = erst->referenz(l, plaetze[0]);
  if (!a) return fehler_von(a);
  const Wert* links = *a;
  std::size_t frei = 1;
  for (const auto& [op, ausdruck] : weitere) {
    auto b = ausdruck->referenz(l, plaetze[frei]);
    if (!b) return fehler_von(b);
    const Wert* rechts = *b;
    bool ja = false;
    switch (op) {
      case Vergleichsop::Gleich: ja = *links == *rechts; break;
      case Vergleichsop::Ungleich: ja = !(*links == *rechts); break;
      case Vergleichsop::In:
      case Vergleichsop::NichtIn: {
        auto e = enthaelt(*rechts, *links);
        if (!e) return std::unexpected(l.verorte(std::move(e.error()), zeile));
        ja = *e == (op == Vergleichsop::In);
        break;
      }
      default: {
        auto o = vergleiche(*links, *rechts);
        if (!o) return std::unexpected(l.verorte(operandenfehler(op_text(op), *links, *rechts), zeile));
        switch (op) {
          case Vergleichsop::Kleiner: ja = *o < 0; break;
          case Vergleichsop::KleinerGleich: ja = *o <= 0; break;
          case Vergleichsop::Groesser: ja = *o > 0; break;
          default: ja = *o >= 0; break;
        }
      }
    }
    if (!ja) return Wert(false);
    links = rechts;
    frei = frei == 1 ? 2 : 1;
  }
  return Wert(true);
}

Ergebnis<Wert> Rechnung::werte(Lauf& l) const {
  Wert pa;
  Wert pb;
  auto a = links->referenz(l, pa);
  if (!a) return fehler_von(a);
  auto b = rechts->referenz(l, pb);
  if (!b) return fehler_von(b);
  auto r = rechne(op, **a, **b, l.maskiert());
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  return r;
}

Ergebnis<Wert> Vorzeichen::werte(Lauf& l) const {
  Wert platz;
  auto r = x->referenz(l, platz);
  if (!r) return fehler_von(r);
  const Wert& w = **r;
  if (ganzartig(w)) {
    if (!negativ) return Wert(w.ganzzahl());
    if (w.ganzzahl() == INT64_MIN) return std::unexpected(l.verorte(ueberlauf(), zeile));
    return Wert(-w.ganzzahl());
  }
  if (w.art() == WertArt::Gleitkomma) return Wert(negativ ? -w.gleitkomma() : w.gleitkomma());
  const std::string op = negativ ? "-" : "+";
  if (w.ist_undefiniert()) {
    return std::unexpected(l.fehler(FehlerArt::Undefiniert, "'" + op + "' vor einem undefinierten Wert", zeile));
  }
  return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                  "'" + op + "' vor '" + std::string(w.typname()) + "' nicht möglich", zeile));
}

Ergebnis<const Wert*> Bedingt::referenz(Lauf& l, Wert& platz) const {
  Wert bp;
  auto b = bedingung->referenz(l, bp);
  if (!b) return fehler_von(b);
  if ((*b)->wahr()) return dann->referenz(l, platz);
  if (sonst) return sonst->referenz(l, platz);
  return &undefiniert();
}

Ergebnis<Wert> ListeBauen::werte(Lauf& l) const {
  Liste werte;
  werte.reserve(elemente.size());
  for (const auto& e : elemente) {
    auto w = e->werte(l);
    if (!w) return fehler_von(w);
    werte.push_back(std::move(*w));
  }
  return Wert(std::move(werte));
}

// ---------------------------------------------------------------- Anweisungen

Ergebnis<void> Daten::fuehre_aus(Lauf& l) const {
  l.aus->append(text);
  return {};
}

Ergebnis<void> Ausgabe::fuehre_aus(Lauf& l) const {
  Wert platz;
  auto w = ausdruck->referenz(l, platz);
  if (!w) return fehler_von(w);
  auto r = l.umgebung.formatierer(*l.aus, **w, l);
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  return {};
}

Ergebnis<void> Wenn::fuehre_aus(Lauf& l) const {
  for (const auto& [bedingung, koerper] : zweige) {
    Wert platz;
    auto b = bedingung->referenz(l, platz);
    if (!b) return fehler_von(b);
    if ((*b)->wahr()) return l.fuehre_aus(koerper);
  }
  return l.fuehre_aus(sonst);
}

Ergebnis<void> Fuer::fuehre_aus(Lauf& l) const {
  Wert platz;
  auto f = folge->referenz(l, platz);
  if (!f) return fehler_von(f);
  auto liste = als_folge(**f);
  if (!liste) return std::unexpected(l.verorte(std::move(liste.error()), zeile));
  const std::span<const Wert> elemente = liste->liste();
  Rahmen r(l.rahmen);
  Rahmenwechsel wechsel(l, &r);
  if (elemente.empty()) return l.fuehre_aus(sonst);
  auto schleife = std::make_shared<Schleifenobjekt>(elemente.size());
  const Wert schleifenwert = Wert::objekt(schleife);
  for (std::size_t i = 0; i < elemente.size(); ++i) {
    // Jeder Durchlauf beginnt mit leerem Rahmen: set gilt nur für diesen Durchlauf.
    r.werte.clear();
    schleife->index0 = i;
    if (auto b = binde(l, r, ziele, elemente[i], zeile); !b) return b;
    r.setze(loop_id, schleifenwert);
    if (auto e = l.fuehre_aus(koerper); !e) return e;
  }
  return {};
}

Ergebnis<void> Setze::fuehre_aus(Lauf& l) const {
  auto w = wert->werte(l);
  if (!w) return fehler_von(w);
  return binde(l, *l.rahmen, ziele, *w, zeile);
}

Ergebnis<void> SetzeBlock::fuehre_aus(Lauf& l) const {
  Mitschnitt m(l);
  {
    Rahmen r(l.rahmen);
    Rahmenwechsel w(l, &r);
    if (auto e = l.fuehre_aus(koerper); !e) return e;
  }
  std::string text = std::move(m.puffer);
  l.rahmen->setze(ziel.id, l.maskiert() ? Wert::sicher(std::move(text)) : Wert(std::move(text)));
  return {};
}

Ergebnis<void> Block::fuehre_aus(Lauf& l) const {
  if (l.unterdrueckt) return {};
  const Blockkette* k = l.finde_kette(id);
  if (k == nullptr) return {};
  return l.rendere_block(*k, 0, zeile);
}

Ergebnis<void> Erweitert::fuehre_aus(Lauf& l) const {
  if (l.rahmen != l.wurzel) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation, "extends nur auf oberster Ebene", zeile));
  }
  if (l.eltern != nullptr) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation, "Vorlage erweitert mehrfach", zeile));
  }
  auto n = name->werte(l);
  if (!n) return fehler_von(n);
  if (!n->ist_text()) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation, "extends braucht einen Vorlagennamen", zeile));
  }
  const Vorlage* v = l.umgebung.finde_vorlage(n->text());
  if (v == nullptr) {
    return std::unexpected(
        l.fehler(FehlerArt::VorlageFehlt, "Vorlage '" + std::string(n->text()) + "' gibt es nicht", zeile));
  }
  // Was die Kindvorlage außerhalb ihrer Blöcke noch ausgibt, fällt weg; set gilt.
  l.eltern = v;
  l.unterdrueckt = true;
  l.aus = &l.verworfen;
  return {};
}

Ergebnis<void> Makro::fuehre_aus(Lauf& l) const {
  const Makro* m = this;
  Wert f = Wert::funktion([m](const Argumente& a) -> Ergebnis<Wert> {
    // Makros werden nur aus Läufen dieser Schicht gerufen; der Zustand ist ein Lauf.
    auto& lauf = const_cast<Lauf&>(static_cast<const Lauf&>(a.zustand()));
    return m->rufe(lauf, a);
  });
  l.rahmen->setze(ziel.id, std::move(f));
  return {};
}

// Fehler ohne Ort: der Aufruf ordnet sie seiner Zeile zu.
Ergebnis<Wert> Makro::rufe(Lauf& l, const Argumente& a) const {
  if (a.positionelle().size() > parameter.size()) {
    return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente,
                                    "Makro '" + ziel.name + "' nimmt höchstens " + std::to_string(parameter.size()) +
                                        " Argumente, " + std::to_string(a.positionelle().size()) + " gegeben"));
  }
  for (const auto& b : a.benannte()) {
    std::size_t pos = 0;
    while (pos < parameter.size() && parameter[pos].ziel.name != b.name) ++pos;
    if (pos == parameter.size()) {
      return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente,
                                      "Makro '" + ziel.name + "' hat keinen Parameter '" + std::string(b.name) + "'"));
    }
    if (pos < a.positionelle().size()) {
      return std::unexpected(
          Fehler(FehlerArt::ZuVieleArgumente, "Argument '" + std::string(b.name) + "' doppelt gegeben"));
    }
  }
  if (l.tiefe >= MaxRendertiefe) {
    return std::unexpected(Fehler(FehlerArt::UngueltigeOperation, "zu tiefe Rekursion"));
  }
  Rahmen r(l.wurzel);
  const Vorlage* alte_vorlage = l.vorlage;
  const Blockkette* alte_kette = l.kette;
  ++l.tiefe;
  l.betrete(vorlage);
  l.kette = nullptr;
  Mitschnitt m(l);
  Ergebnis<void> e;
  {
    Rahmenwechsel w(l, &r);
    for (std::size_t i = 0; i < parameter.size() && e; ++i) {
      const Parameter& p = parameter[i];
      if (const Wert* w = a.parameter(i, p.ziel.name)) {
        r.setze(p.ziel.id, *w);
      } else if (p.vorgabe) {
        auto v = p.vorgabe->werte(l);
        if (!v) {
          e = fehler_von(v);
        } else {
          r.setze(p.ziel.id, std::move(*v));
        }
      } else {
        // Ein fehlendes Argument ist undefiniert und verdeckt äußere Namen.
        r.setze(p.ziel.id, Wert());
      }
    }
    if (e) e = l.fuehre_aus(koerper);
  }
  --l.tiefe;
  l.betrete(alte_vorlage);
  l.kette = alte_kette;
  if (!e) return fehler_von(e);
  return Wert::sicher(std::move(m.puffer));
}

Ergebnis<void> Mit::fuehre_aus(Lauf& l) const {
  boost::container::small_vector<Wert, 4> werte;
  for (const auto& [zi, ausdruck] : zuweisungen) {
    auto w = ausdruck->werte(l);
    if (!w) return fehler_von(w);
    werte.push_back(std::move(*w));
  }
  Rahmen r(l.rahmen);
  for (std::size_t i = 0; i < zuweisungen.size(); ++i) r.setze(zuweisungen[i].first.id, std::move(werte[i]));
  Rahmenwechsel w(l, &r);
  return l.fuehre_aus(koerper);
}

}  // namespace schablone::intern
