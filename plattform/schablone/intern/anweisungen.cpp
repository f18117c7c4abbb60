// Anweisungen und der Lauf durch Vorlagen: Blöcke, Vererbung, include, import,
// Makros und caller().

#include "plattform/schablone/intern/ast.hpp"
#include "plattform/schablone/intern/text.hpp"

#include <optional>
#include <utility>

namespace schablone::intern {

namespace {

// Vererbungsketten sind kurz; mehr Stufen heißt, eine Vorlage erweitert sich selbst.
constexpr int MaxVererbung = 50;

// Passes the error of one result type on to a function that returns another. It may be called only
// when e holds an error, and that error is moved out.
template <class T>
std::unexpected<Fehler> fehler_von(Ergebnis<T>& e) {
  return std::unexpected(std::move(e.error()));
}

// Merkt sich Vorlage, Maskierung und super()-Stelle und stellt sie beim Verlassen
// wieder her, auch die eines umgebenden autoescape-Blocks.
class Ortswechsel {
 public:
  // The state is captured here, so the object has to be created before betrete() or
  // setze_maskiert() changes it.
  explicit Ortswechsel(Lauf& l)
      : l_(l), vorlage_(l.vorlage), maskiert_(l.maskiert()), kette_(l.kette), stufe_(l.stufe) {}
  ~Ortswechsel() {
    l_.zurueck(vorlage_, maskiert_);
    l_.kette = kette_;
    l_.stufe = stufe_;
  }
  Ortswechsel(const Ortswechsel&) = delete;
  Ortswechsel& operator=(const Ortswechsel&) = delete;

 private:
  Lauf& l_;
  const Vorlage* vorlage_;
  bool maskiert_;
  const Blockkette* kette_;
  std::size_t stufe_;
};

// One object serves all passes of a loop: Fuer::fuehre_aus advances index0 and the attributes are
// computed from it on demand. With three elements and index0 = 1, index is 2, revindex is 2,
// revindex0 is 1 and last is false. A copy of loop kept by the template therefore shows the
// current pass, not the one in which it was stored.
class Schleifenobjekt final : public Objekt {
 public:
  explicit Schleifenobjekt(Wert liste) : liste_(std::move(liste)) {}
  std::string_view typname() const noexcept override { return "loop"; }
  Wert attribut(std::string_view name) const override {
    const std::size_t laenge = liste_.liste().size();
    if (name == "index") return Wert(index0 + 1);
    if (name == "index0") return Wert(index0);
    if (name == "revindex") return Wert(laenge - index0);
    if (name == "revindex0") return Wert(laenge - index0 - 1);
    if (name == "first") return Wert(index0 == 0);
    if (name == "last") return Wert(index0 + 1 == laenge);
    if (name == "length") return Wert(laenge);
    if (name == "depth") return Wert(1);
    if (name == "depth0") return Wert(0);
    // The first element has no predecessor and the last no successor; both cases give an undefined
    // value instead of reading outside the list.
    if (name == "previtem") return index0 > 0 ? liste_.liste()[index0 - 1] : Wert();
    if (name == "nextitem") return index0 + 1 < laenge ? liste_.liste()[index0 + 1] : Wert();
    return {};
  }
  Ergebnis<Wert> methode(std::string_view name, const Argumente& a) const override {
    if (name == "cycle") {
      if (!a.benannte().empty()) return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, "cycle nimmt keine benannten Argumente"));
      if (a.positionelle().empty()) return std::unexpected(Fehler(FehlerArt::FehlendesArgument, "cycle braucht Werte"));
      // The values repeat by remainder: with two values and index0 = 3, the second one is
      // returned. The check for an empty argument list above also keeps the divisor from being
      // zero.
      return a.positionelle()[index0 % a.positionelle().size()];
    }
    if (name == "changed") {
      // Wie Jinja: wahr beim ersten Aufruf und immer, wenn sich die Werte ändern.
      if (!a.benannte().empty()) return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, "changed nimmt keine benannten Argumente"));
      // The arguments are compared as one list, so a change in number counts as a change too. The
      // memory belongs to the loop object, which means that several changed() calls in one body
      // share it.
      Wert jetzt(Liste(a.positionelle().begin(), a.positionelle().end()));
      if (hat_letzten_ && letzter_ == jetzt) return Wert(false);
      letzter_ = std::move(jetzt);
      hat_letzten_ = true;
      return Wert(true);
    }
    return Objekt::methode(name, a);
  }
  std::span<const Wert> inhalt() const noexcept override { return {&liste_, 1}; }
  std::size_t index0 = 0;

 private:
  Wert liste_;
  mutable Wert letzter_;
  mutable bool hat_letzten_ = false;
};

// Ein importiertes Modul: die Namen, die die Vorlage oben setzt (ohne "_" am Anfang).
class Modul final : public Objekt {
 public:
  Modul(std::string name, Abbildung exporte) : name_(std::move(name)), exporte_(std::move(exporte)) {
    // The values are copied a second time because inhalt() must return a contiguous span of Wert,
    // which the name and value entries of exporte_ do not form. The loop reads the member, as the
    // parameter has already been moved from.
    for (const auto& e : exporte_) werte_.push_back(e.wert);
  }
  std::string_view typname() const noexcept override { return "TemplateModule"; }
  Wert attribut(std::string_view name) const override {
    const Wert* w = finde(name);
    return w ? *w : Wert();
  }
  Ergebnis<Wert> methode(std::string_view name, const Argumente& a) const override {
    const Wert* w = finde(name);
    // A name that exists but holds no function ends in the same error as a missing name.
    if (w != nullptr && w->funktion() != nullptr) return (*w->funktion())(a);
    return std::unexpected(Fehler(FehlerArt::UnbekannteMethode,
                                  "Modul '" + name_ + "' hat kein Makro '" + std::string(name) + "'"));
  }
  void schreibe_text(std::string& ziel) const override { ziel += "<TemplateModule '" + name_ + "'>"; }
  std::span<const Wert> inhalt() const noexcept override { return werte_; }
  const Abbildung& exporte() const noexcept { return exporte_; }

 private:
  // Wenige Namen, oft gerufen: Vergleichen ist billiger als Streuen.
  const Wert* finde(std::string_view name) const noexcept {
    for (const auto& e : exporte_) {
      if (e.schluessel == name) return &e.wert;
    }
    return nullptr;
  }

  std::string name_;
  Abbildung exporte_;
  Liste werte_;
};

// Was ein Makro oder caller() bei seiner Definition festhält: die Wurzel ihres Laufs
// (lebt bis zum Ende des Renderns), die Namen aus umgebenden Schleifen und Blöcken
// als Kopie, und ob dort maskiert wurde.
struct Umschluss {
  Rahmen* wurzel;
  Lokale lokale;
  bool maskiert;
};

// A view of what a macro and a caller() body have in common, so that rufe_koerper can run both. It
// owns nothing and is built anew for each call; the syntax tree behind the references must outlive
// that call.
struct Aufrufbares {
  std::string_view name;
  const std::vector<Makroparameter>& parameter;
  const Koerper& koerper;
  const Vorlage* vorlage;
  bool nutzt_caller;
  std::uint32_t caller_id;
};

// Der Kontext, den die Wurzel eines Laufs sieht (bei import with context liegt er
// eine Stufe tiefer).
const Abbildung* kontext_von(const Rahmen* r) {
  while (r->eltern != nullptr) r = r->eltern;
  return r->kontext;
}

// At the root there is nothing to copy: the root frame becomes the parent of the call's frame, so
// its names are reached there, including those set after the definition. Inside a loop or block
// the frames disappear, hence the copy.
Lokale lokale_fuer(const Lauf& l) { return l.rahmen == l.wurzel ? Lokale{} : l.lokale_bis(l.wurzel); }

// Makro oder caller(): Argumente binden, Körper in eigenem Rahmen mitschneiden. Der
// Fehler hat keinen Ort; der Aufruf ordnet ihn seiner Zeile zu.
Ergebnis<Wert> rufe_koerper(Lauf& l, const Aufrufbares& m, Rahmen* eltern, const Lokale& lokale, bool maskiert,
                            const Argumente& a) {
  // Steht der Aufruf allein in {{ }}, schreibt der Körper gleich in die Ausgabe.
  std::string* const direkt = std::exchange(l.direkt, nullptr);
  // The argument checks run before hinab() and before any state is changed, so their early returns
  // have nothing to undo.
  if (a.positionelle().size() > m.parameter.size()) {
    return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente,
                                  "Makro '" + std::string(m.name) + "' nimmt höchstens " +
                                      std::to_string(m.parameter.size()) + " Argumente, " +
                                      std::to_string(a.positionelle().size()) + " gegeben"));
  }
  const Wert* caller = nullptr;
  for (const auto& b : a.benannte()) {
    // caller is taken out of the ordinary arguments only if the body uses it. Otherwise it is
    // matched like any other name and fails as an unknown parameter unless the macro declares one
    // called caller.
    if (b.name == "caller" && m.nutzt_caller) {
      caller = &b.wert;
      continue;
    }
    std::size_t pos = 0;
    while (pos < m.parameter.size() && m.parameter[pos].ziel.name != b.name) ++pos;
    if (pos == m.parameter.size()) {
      return std::unexpected(Fehler(FehlerArt::ZuVieleArgumente, "Makro '" + std::string(m.name) +
                                                                     "' hat keinen Parameter '" +
                                                                     std::string(b.name) + "'"));
    }
    // Positional arguments fill the parameters from the left. For a macro with parameters a and b
    // called as (1, a=2), a has position 0, which is below the one positional argument, so it was
    // given twice.
    if (pos < a.positionelle().size()) {
      return std::unexpected(
          Fehler(FehlerArt::ZuVieleArgumente, "Argument '" + std::string(b.name) + "' doppelt gegeben"));
    }
  }
  if (auto h = l.hinab(0); !h) return fehler_von(h);
  // Das Ergebnis ist sicher, wenn dort maskiert wird, wo das Makro gerufen wird.
  const bool beim_aufruf_maskiert = l.maskiert();
  Rahmen r(eltern);
  for (const auto& [id, w] : lokale) r.setze(id, w);
  Ortswechsel ort(l);
  // Errors raised in the body should name the template that defines the macro, not the one that
  // calls it.
  l.betrete(m.vorlage);
  l.setze_maskiert(maskiert);
  l.kette = nullptr;
  // Direct writing is allowed only if the output target is still the one noted at the call. If a
  // capture has started in between, l.aus differs and the text goes into a buffer of its own.
  const bool unmittelbar = direkt != nullptr && direkt == l.aus;
  std::optional<Mitschnitt> mitschnitt;
  const bool alt_unterdrueckt = l.unterdrueckt;
  if (unmittelbar) {
    l.unterdrueckt = false;
  } else {
    mitschnitt.emplace(l);
  }
  Ergebnis<void> e;
  {
    Rahmenwechsel w(l, &r);
    // Defaults are evaluated in the new frame from left to right, so for parameters (a, b=a) the
    // default of b sees the a just bound. The loop stops at the first failing default, and the
    // body is then not run.
    for (std::size_t i = 0; i < m.parameter.size() && e; ++i) {
      const Makroparameter& p = m.parameter[i];
      if (const Wert* wert = a.parameter(i, p.ziel.name)) {
        r.setze(p.ziel.id, *wert);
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
    // The name is bound even without a call block, so the body finds an undefined value rather
    // than an outer caller.
    if (m.nutzt_caller) r.setze(m.caller_id, caller ? *caller : Wert());
    if (e) e = l.fuehre_aus(m.koerper);
  }
  // Depth and suppression are reset before e is examined, so a failed call leaves them balanced
  // too.
  l.hinauf();
  l.unterdrueckt = alt_unterdrueckt;
  if (!e) return fehler_von(e);
  // Schon geschrieben: der Formatierer gäbe den Text ohnehin unverändert aus.
  if (unmittelbar) return Wert();
  if (beim_aufruf_maskiert) return Wert::sicher(std::move(mitschnitt->puffer));
  return Wert(std::move(mitschnitt->puffer));
}

// Ein Makro oder caller() als Funktionswert; Kopien der Namen aus Schleifen tragen
// ihre Veränderlichkeit weiter, damit kein namespace sich selbst erreicht.
template <class F>
Wert als_funktion(F f, const Lokale& lokale) {
  Wert w = Wert::funktion(std::move(f));
  for (const auto& [id, wert] : lokale) Wertzugriff::setze_veraenderlich(w, Wertzugriff::veraenderlich(wert));
  return w;
}

Lauf& lauf_von(const Argumente& a) {
  // Makros und caller() werden nur aus Läufen dieser Schicht gerufen.
  return const_cast<Lauf&>(static_cast<const Lauf&>(a.zustand()));
}

// `leihen`: w lebt länger als der Rahmen (Elemente einer Schleife), dann ohne Kopie.
Ergebnis<void> binde(Lauf& l, Rahmen& r, const std::vector<Ziel>& ziele, const Wert& w, int zeile,
                     bool leihen = false) {
  // Borrowing stores just the id and the address of w in the frame. It applies to a single target
  // only; unpacking into several names copies the parts even when leihen is set.
  if (ziele.size() == 1 && leihen) {
    r.geliehen_id = ziele[0].id;
    r.geliehen = &w;
    return {};
  }
  if (ziele.size() == 1) {
    r.setze(ziele[0].id, w);
    return {};
  }
  std::span<const Wert> teile;
  if (w.art() == WertArt::Liste) teile = w.liste();
  if (w.objekt() != nullptr && w.objekt()->ist_folge()) teile = w.objekt()->inhalt();
  // Being a sequence is tracked apart from teile, because an empty list and a number both leave
  // teile empty. The size must match exactly: [1, 2, 3] for two names is an error, and it is found
  // before the first name is set.
  const bool folge = w.art() == WertArt::Liste || (w.objekt() != nullptr && w.objekt()->ist_folge());
  if (!folge || teile.size() != ziele.size()) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                    "kann Wert vom Typ '" + std::string(w.typname()) + "' nicht in " +
                                        std::to_string(ziele.size()) + " Werte entpacken",
                                    zeile));
  }
  for (std::size_t i = 0; i < ziele.size(); ++i) r.setze(ziele[i].id, teile[i]);
  return {};
}

// Weist einem set-Ziel zu: Namen im aktuellen Rahmen oder ein Attribut eines namespace().
Ergebnis<void> weise_zu(Lauf& l, const Setzziel& ziel, const Wert& w, int zeile) {
  if (!ziel.namensraum) return binde(l, *l.rahmen, ziel.namen, w, zeile);
  const Ziel& ns = *ziel.namensraum;
  const Wert* n = l.finde(ns.id, ns.name, Abbildung::streuwert(ns.name));
  // A missing name, a value without an object and an object of another type all end as nullptr
  // here and share one error message.
  const auto* raum = n != nullptr ? dynamic_cast<const Namensraum*>(n->objekt()) : nullptr;
  if (raum == nullptr) {
    return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                    "Attribute lassen sich nur an einem namespace() setzen, '" + ns.name +
                                        "' ist keiner",
                                    zeile));
  }
  if (auto r = raum->setze(ziel.attribut, w); !r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  return {};
}

// The general path for custom formatters and the rarer value types. The limit is checked after
// writing, so the buffer can exceed MaxAusgabe by one value before the error is returned.
Ergebnis<void> schreibe_sonst(Lauf& l, const Wert& w, int zeile) {
  auto r = l.umgebung.formatierer_ist_standard ? standard_formatierer(*l.aus, w, l) : l.umgebung.formatierer(*l.aus, w, l);
  if (!r) return std::unexpected(l.verorte(std::move(r.error()), zeile));
  if (l.aus->size() > MaxAusgabe) return l.ausgabe_zu_gross(zeile);
  return {};
}

// Jede Ausgabe geht hier durch; eingebettet spart das einen Aufruf je Ausdruck.
[[gnu::always_inline]] inline Ergebnis<void> schreibe(Lauf& l, const Wert& w, int zeile) {
  // A custom formatter must see each value, undefined ones included, so none of the shortcuts
  // below may apply to it.
  if (!l.umgebung.formatierer_ist_standard) return schreibe_sonst(l, w, zeile);
  // Die häufigen Arten ohne Aufruf des Formatierers, mit dessen Regel.
  switch (w.art()) {
    case WertArt::Text:
      if (w.ist_sicher() || !l.maskiert()) {
        haenge_an(*l.aus, w.text());
      } else {
        html_maskieren(*l.aus, w.text());
      }
      break;
    case WertArt::Ganzzahl: schreibe_ganzzahl(*l.aus, w.ganzzahl()); break;
    case WertArt::Gleitkomma: schreibe_gleitkomma(*l.aus, w.gleitkomma()); break;
    // Undefined prints nothing, so the output has not grown and the size check can be left out.
    case WertArt::Undefiniert: return {};
    default: return schreibe_sonst(l, w, zeile);
  }
  if (l.aus->size() > MaxAusgabe) return l.ausgabe_zu_gross(zeile);
  return {};
}

// Die Vorlage zu einem Namen oder einer Liste von Namen (die erste vorhandene).
Ergebnis<const Vorlage*> suche_vorlage(Lauf& l, const Wert& name, bool fehlende_ignorieren, int zeile) {
  // Collects the names tried so far, quoted and separated by commas, for the error message at the
  // end.
  std::string liste;
  auto versuche = [&](const Wert& n) -> Ergebnis<const Vorlage*> {
    if (!n.ist_text()) {
      return std::unexpected(l.fehler(FehlerArt::UngueltigeOperation,
                                      "ein Vorlagenname muss ein Text sein, nicht '" + std::string(n.typname()) + "'",
                                      zeile));
    }
    if (!liste.empty()) liste += ", ";
    liste += "'" + std::string(n.text()) + "'";
    return l.umgebung.finde_vorlage(n.text());
  };
  if (name.art() == WertArt::Liste) {
    for (const Wert& n : name.liste()) {
      auto v = versuche(n);
      // The search stops at a hit and also at a lookup error, such as a template that is found but
      // unusable or an entry that is not text. Only a null pointer moves on to the next name.
      if (!v || *v != nullptr) return v;
    }
  } else {
    auto v = versuche(name);
    if (!v || *v != nullptr) return v;
  }
  if (fehlende_ignorieren) return nullptr;
  if (name.art() == WertArt::Liste) {
    return std::unexpected(l.fehler(FehlerArt::VorlageFehlt, "keine der Vorlagen " + liste + " gibt es", zeile));
  }
  return std::unexpected(l.fehler(FehlerArt::VorlageFehlt, "Vorlage " + liste + " gibt es nicht", zeile));
}

// Die Ausgabe eines Körpers in eigenem Rahmen (sicher, wo maskiert wird), durch die
// Filter eines set- oder filter-Blocks.
Ergebnis<Wert> mitgeschnitten(Lauf& l, const Koerper& koerper,
                              const std::vector<std::unique_ptr<Filteranwendung>>& filter) {
  Wert w;
  {
    // The inner scope ends the capture and the frame before the filters run. Filter arguments are
    // therefore evaluated among the names of the surrounding place, and names set in the body are
    // gone by then.
    Mitschnitt m(l);
    Rahmen r(l.rahmen);
    Rahmenwechsel wechsel(l, &r);
    if (auto e = l.fuehre_aus(koerper); !e) return fehler_von(e);
    w = l.maskiert() ? Wert::sicher(std::move(m.puffer)) : Wert(std::move(m.puffer));
  }
  for (const auto& f : filter) {
    auto r = f->wende_an(l, w);
    if (!r) return fehler_von(r);
    w = std::move(*r);
  }
  return w;
}

}  // namespace

// ---------------------------------------------------------------- Namensraum

Wert Namensraum::attribut(std::string_view name) const {
  const Wert* w = werte_.finde(name);
  return w ? *w : Wert();
}

void Namensraum::schreibe_text(std::string& ziel) const {
  ziel += "<Namespace ";
  Wert(werte_).schreibe_text(ziel);
  ziel += '>';
}

Ergebnis<void> Namensraum::setze(std::string_view name, Wert w) const {
  // Refusing such values keeps a namespace from containing itself, directly or through a list.
  // With a cycle, schreibe_text would descend without end.
  if (Wertzugriff::veraenderlich(w)) {
    return std::unexpected(ungueltig("ein namespace nimmt keinen Wert auf, der einen namespace enthält"));
  }
  if (auto p = pruefe_wert(w); !p) return p;
  werte_.setze(name, std::move(w));
  return {};
}

// ---------------------------------------------------------------- Lauf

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
  // The innermost place wins: an error that already names a template passes through unchanged,
  // while one without a template gets the current template and line.
  if (f.vorlage.empty()) {
    if (vorlage != nullptr) f.vorlage = vorlage->name;
    f.zeile = zeile;
  }
  return f;
}

Ergebnis<void> Lauf::ausgabe_zu_gross(int zeile) const {
  return std::unexpected(fehler(FehlerArt::Schreibfehler, "Ausgabe zu groß", zeile));
}

Ergebnis<void> Lauf::zu_viele_schritte(int zeile) const {
  return std::unexpected(fehler(FehlerArt::UngueltigeOperation, "zu viele Rechenschritte", zeile));
}

// Each success must be matched by one hinauf(); a failure leaves tiefe untouched and needs none.
// Besides the counter, the stack actually used is measured as the distance from stapelanfang,
// which assumes a stack growing downwards. With zeile 0 the error stays without a place so that
// the caller can supply one.
Ergebnis<void> Lauf::hinab(int zeile) {
  const auto hier = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (tiefe >= MaxRendertiefe || stapelanfang - hier > MaxStapel) {
    Fehler f(FehlerArt::UngueltigeOperation, "zu tiefe Rekursion");
    if (zeile > 0) return std::unexpected(verorte(std::move(f), zeile));
    return std::unexpected(std::move(f));
  }
  ++tiefe;
  return {};
}

Ergebnis<void> Lauf::fuehre_aus(const Koerper& k) {
  if (k.empty()) return {};
  // Tief geschachtelte Körper in tiefer Rekursion: lieber ein Fehler als ein
  // übergelaufener Stapel.
  if (stapelanfang - reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) > MaxStapel) {
    return std::unexpected(fehler(FehlerArt::UngueltigeOperation, "zu tiefe Rekursion", k.front()->zeile));
  }
  for (const auto& a : k) {
    // Each statement is charged one step before it runs, so the step limit also applies to
    // statements that print nothing.
    if (auto s = schritt(1, a->zeile); !s) return s;
    if (auto r = a->fuehre_aus(*this); !r) return r;
  }
  return {};
}

// Gathers the visible names from the current frame outwards, stopping before bis; nullptr means
// all frames. The first entry for an id is kept, so inner names hide outer ones and the result
// holds no duplicates.
Lokale Lauf::lokale_bis(const Rahmen* bis) const {
  Lokale l;
  auto dazu = [&](std::uint32_t id, const Wert& w) {
    for (const auto& [vorhanden, _] : l) {
      if (vorhanden == id) return;
    }
    l.emplace_back(id, w);
  };
  for (const Rahmen* r = rahmen; r != nullptr && r != bis; r = r->eltern) {
    // A frame's own values come before its borrowed element: if a loop body sets the loop variable
    // anew, the new value is the one kept.
    for (const auto& [id, w] : r->werte) dazu(id, w);
    if (r->geliehen != nullptr) dazu(r->geliehen_id, *r->geliehen);
  }
  return l;
}

// For root frames that macros may point to after their template has finished; a frame on the stack
// would be gone by then.
Rahmen& Lauf::fester_rahmen() { return feste_rahmen.emplace_back(nullptr); }

Ergebnis<void> Lauf::rendere_block(const Blockkette& k, std::size_t s, int zeile) {
  if (auto h = hinab(zeile); !h) return h;
  const Block* b = k.stufen[s];
  // The parent is the root and not the current frame, so a block inside a loop does not see the
  // loop's variables.
  Rahmen r(wurzel);
  Ergebnis<void> e;
  {
    Ortswechsel ort(*this);
    betrete(b->vorlage);
    kette = &k;
    stufe = s;
    Rahmenwechsel w(*this, &r);
    e = fuehre_aus(b->koerper);
  }
  hinauf();
  return e;
}

// Runs a template and then, as long as a body has set eltern through extends, its parent with the
// same root frame w. Names set by the child are thus visible in the parent. All state of the
// surrounding run is put aside first and brought back at the end, on errors as well.
Ergebnis<void> Lauf::rendere_vorlage(const Vorlage* v, Rahmen& w, std::string& ziel, int zeile) {
  std::vector<Blockkette> alte_bloecke;
  // Swapping gives this run an empty block table. Pointers to the outer chains stay valid, because
  // a vector swap does not move the elements.
  alte_bloecke.swap(bloecke);
  Rahmen* const alte_wurzel = wurzel;
  Rahmen* const alter_rahmen = rahmen;
  const Vorlage* const alte_eltern = eltern;
  const bool alt_unterdrueckt = unterdrueckt;
  std::string* const altes_aus = aus;
  Ortswechsel ort(*this);
  wurzel = rahmen = &w;
  eltern = nullptr;
  unterdrueckt = false;
  aus = &ziel;
  kette = nullptr;
  stufe = 0;
  Ergebnis<void> e;
  for (int s = 0;; ++s) {
    // s counts from 0, so with MaxVererbung = 50 a chain of 51 templates still runs and the next
    // one is refused.
    if (s > MaxVererbung) {
      e = std::unexpected(fehler(FehlerArt::UngueltigeOperation, "zu tiefe Vererbung", zeile));
      break;
    }
    // Templates are visited from child to parent, so stufen[0] is the most derived version of a
    // block. If child and base both define a block with the same id, its chain reads child, base,
    // and the base's body prints the child's version.
    for (const Block* b : v->bloecke) {
      auto it = std::find_if(bloecke.begin(), bloecke.end(), [&](const auto& kk) { return kk.id == b->id; });
      if (it == bloecke.end()) {
        bloecke.push_back({b->id, {}});
        it = bloecke.end() - 1;
      }
      it->stufen.push_back(b);
    }
    betrete(v);
    e = fuehre_aus(v->koerper);
    if (!e || eltern == nullptr) break;
    v = eltern;
    // Undoes what Erweitert::fuehre_aus changed. Without this the parent's text would land in the
    // discard buffer, its blocks would be skipped and its own extends would be rejected as a
    // second one.
    eltern = nullptr;
    unterdrueckt = false;
    aus = &ziel;
    rahmen = wurzel;
  }
  bloecke.swap(alte_bloecke);
  wurzel = alte_wurzel;
  rahmen = alter_rahmen;
  eltern = alte_eltern;
  unterdrueckt = alt_unterdrueckt;
  aus = altes_aus;
  return e;
}

// ---------------------------------------------------------------- Anweisungen

Ergebnis<void> Daten::fuehre_aus(Lauf& l) const {
  haenge_an(*l.aus, text);
  if (l.aus->size() > MaxAusgabe) return l.ausgabe_zu_gross(zeile);
  return {};
}

Ergebnis<void> Ausgabe::fuehre_aus(Lauf& l) const {
  haenge_an(*l.aus, davor);
  // A shortcut for reading an attribute straight from a mapping. If it yields nothing, the
  // expression is evaluated in the ordinary way below.
  if (attribut != nullptr) {
    if (const Wert* w = attribut->in_abbildung(l)) return schreibe(l, *w, zeile);
  }
  Wert platz;
  // Offers the current output to a macro called here, which takes the offer in rufe_koerper. The
  // reset after the evaluation matters when no macro took it; a later, unrelated call could
  // otherwise write directly.
  if (aufruf && l.umgebung.formatierer_ist_standard) l.direkt = l.aus;
  auto w = ausdruck->referenz(l, platz);
  l.direkt = nullptr;
  if (!w) return fehler_von(w);
  return schreibe(l, **w, zeile);
}

Ergebnis<void> Wenn::fuehre_aus(Lauf& l) const {
  for (const auto& [bedingung, koerper] : zweige) {
    Wert platz;
    auto b = bedingung->referenz(l, platz);
    if (!b) return fehler_von(b);
    // The first true condition decides, and the conditions after it are not evaluated. No new
    // frame is made, so set inside an if acts on the surrounding frame.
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
  Rahmen r(l.rahmen);
  Rahmenwechsel wechsel(l, &r);
  if (bedingung) {
    // for ... if ...: erst filtern, dann zählt loop nur die Treffer.
    Liste treffer;
    // Filtering is charged for the full list in advance, and the main loop charges each hit again:
    // ten elements with three hits cost 10 + 3 steps, plus those of the body.
    if (auto s = l.schritt(liste->liste().size(), zeile); !s) return s;
    for (const Wert& e : liste->liste()) {
      r.werte.clear();
      if (auto b = binde(l, r, ziele, e, zeile, true); !b) return b;
      Wert bp;
      auto ja = bedingung->referenz(l, bp);
      if (!ja) return fehler_von(ja);
      if ((*ja)->wahr()) treffer.push_back(e);
    }
    *liste = Wert(std::move(treffer));
    r.werte.clear();
    // The borrowed element belongs to the unfiltered list, which has just been replaced, so its
    // address must not remain in the frame.
    r.geliehen = nullptr;
    r.geliehen_id = UINT32_MAX;
  }
  const std::span<const Wert> elemente = liste->liste();
  // This is also reached when the condition removed all elements. The else part still runs in the
  // loop's frame, so names set there do not reach the outside.
  if (elemente.empty()) return l.fuehre_aus(sonst);
  auto schleife = std::make_shared<Schleifenobjekt>(*liste);
  const Wert schleifenwert = Wert::objekt(schleife);
  r.werte.clear();
  // loop has to be the first entry, because each pass cuts the frame back to exactly one value.
  r.setze(loop_id, schleifenwert);
  for (std::size_t i = 0; i < elemente.size(); ++i) {
    if (auto s = l.schritt(1, zeile); !s) return s;
    // Jeder Durchlauf beginnt mit leerem Rahmen: set gilt nur für diesen Durchlauf.
    // loop bleibt an erster Stelle stehen, solange niemand es überschreibt.
    r.werte.resize(1);
    // Puts loop back if the previous pass assigned something else to that name.
    if (r.werte[0].second.objekt() != schleife.get()) r.werte[0].second = schleifenwert;
    schleife->index0 = i;
    // Borrowing works here because liste holds the elements until the loop is over.
    if (auto b = binde(l, r, ziele, elemente[i], zeile, true); !b) return b;
    if (auto e = l.fuehre_aus(koerper); !e) return e;
  }
  return {};
}

Ergebnis<void> Setze::fuehre_aus(Lauf& l) const {
  auto w = wert->werte(l);
  if (!w) return fehler_von(w);
  return weise_zu(l, ziel, *w, zeile);
}

Ergebnis<void> SetzeBlock::fuehre_aus(Lauf& l) const {
  // The body's frame has ended when the assignment happens, so the name lands in the frame around
  // the block.
  auto w = mitgeschnitten(l, koerper, filter);
  if (!w) return fehler_von(w);
  return weise_zu(l, ziel, *w, zeile);
}

Ergebnis<void> Block::fuehre_aus(Lauf& l) const {
  // In a child template the block was already entered in its chain before the body ran; it is
  // printed later, where the parent places it. Stage 0 below selects the most derived version.
  if (l.unterdrueckt) return {};
  const Blockkette* k = l.finde_kette(id);
  if (k == nullptr) return {};
  return l.rendere_block(*k, 0, zeile);
}

Ergebnis<void> Erweitert::fuehre_aus(Lauf& l) const {
  // Loops, with and blocks have frames of their own and are refused here, whereas an if at the top
  // level has none and may contain extends.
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
  // Discarded text still passes through the normal writing code and its size limit. Clearing the
  // buffer lets each child template start from zero.
  l.verworfen.clear();
  l.aus = &l.verworfen;
  return {};
}

Ergebnis<void> Makro::fuehre_aus(Lauf& l) const {
  // Root, local names and masking are recorded at the definition and copied into the function
  // value. The macro therefore behaves the same wherever it is called, even after the loop around
  // it has ended.
  Umschluss u{l.wurzel, lokale_fuer(l), l.maskiert()};
  Wert f = als_funktion(
      [m = this, u](const Argumente& a) -> Ergebnis<Wert> {
        const Aufrufbares was{m->ziel.name, m->parameter, m->koerper, m->vorlage, m->nutzt_caller, m->caller_id};
        return rufe_koerper(lauf_von(a), was, u.wurzel, u.lokale, u.maskiert, a);
      },
      u.lokale);
  l.rahmen->setze(ziel.id, std::move(f));
  return {};
}

Ergebnis<void> Rufblock::fuehre_aus(Lauf& l) const {
  // caller() läuft nur, solange dieser Block läuft: dann lebt sein Rahmen, und der
  // Körper sieht die Namen der Stelle ohne Kopie. Danach (etwa aus einem namespace
  // gerufen) ist er ein Fehler.
  const std::uint64_t nummer = ++l.rufnummer;
  l.aktive_rufe.push_back({nummer, l.rahmen, l.maskiert(), this});
  // The function captures only the number, never the frame or block. A late call finds no matching
  // entry in aktive_rufe and gets an error instead of reaching a frame that no longer exists.
  Wert caller = Wert::funktion([nummer](const Argumente& a) -> Ergebnis<Wert> {
    Lauf& lauf = lauf_von(a);
    for (auto it = lauf.aktive_rufe.rbegin(); it != lauf.aktive_rufe.rend(); ++it) {
      if (it->nummer != nummer) continue;
      const Rufblock* c = it->block;
      const Aufrufbares was{"caller", c->parameter, c->koerper, c->vorlage, c->nutzt_caller, c->caller_id};
      return rufe_koerper(lauf, was, it->rahmen, Lokale{}, it->maskiert, a);
    }
    return std::unexpected(ungueltig("caller() außerhalb seines call-Blocks"));
  });
  const BenanntesArgument zusatz{"caller", std::move(caller)};
  if (l.umgebung.formatierer_ist_standard) l.direkt = l.aus;
  Ergebnis<Wert> r = Wert();
  // The called expression is either a plain call or a method call; the static_cast in the other
  // branch relies on that.
  if (const auto* a = dynamic_cast<const Aufruf*>(aufruf.get())) {
    r = a->rufe(l, &zusatz);
  } else {
    r = static_cast<const Methodenaufruf&>(*aufruf).rufe(l, &zusatz);
  }
  // Both lines come before the error check, so a failed call also withdraws the output offer and
  // the entry for caller().
  l.direkt = nullptr;
  l.aktive_rufe.pop_back();
  if (!r) return fehler_von(r);
  return schreibe(l, *r, zeile);
}

Ergebnis<void> Mit::fuehre_aus(Lauf& l) const {
  // All values are computed before the new frame exists. In "with a = 1, b = a", b therefore gets
  // the outer a, not 1.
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

Ergebnis<void> Einbinden::fuehre_aus(Lauf& l) const {
  auto n = name->werte(l);
  if (!n) return fehler_von(n);
  auto v = suche_vorlage(l, *n, fehlende_ignorieren, zeile);
  if (!v) return fehler_von(v);
  // A null pointer arrives here only with fehlende_ignorieren; the statement then prints nothing.
  if (*v == nullptr) return {};
  if (auto h = l.hinab(zeile); !h) return h;
  // Die eingebundene Vorlage sieht Kontext und Namen der Stelle, setzt aber nur für sich.
  Rahmen stapelrahmen(nullptr);
  // The stack frame is enough unless the template is marked as needing a lasting root.
  Rahmen& w = (*v)->braucht_festen_rahmen ? l.fester_rahmen() : stapelrahmen;
  if (mit_kontext) {
    w.kontext = kontext_von(l.wurzel);
    // lokale_bis has already resolved hidden names, so the entries can be appended without looking
    // for duplicates.
    for (auto& [id, wert] : l.lokale_bis(nullptr)) w.werte.emplace_back(id, std::move(wert));
  }
  auto e = l.rendere_vorlage(*v, w, *l.aus, zeile);
  l.hinauf();
  return e;
}

Ergebnis<void> Importieren::fuehre_aus(Lauf& l) const {
  auto n = name->werte(l);
  if (!n) return fehler_von(n);
  auto gefunden = suche_vorlage(l, *n, false, zeile);
  if (!gefunden) return fehler_von(gefunden);
  const Vorlage* v = *gefunden;
  Wert modul;
  if (!mit_kontext) {
    // Without context a module does not depend on the place of import, so one result per template
    // is reused during the whole run. With context it is rendered anew each time and not stored.
    for (const auto& [vorlage_, m] : l.module) {
      if (vorlage_ == v) modul = m;
    }
  }
  if (modul.ist_undefiniert()) {
    if (auto h = l.hinab(zeile); !h) return h;
    // Macros exported by the module keep a pointer to this frame as their root and are called
    // after the import has finished.
    Rahmen& w = l.fester_rahmen();
    if (mit_kontext) {
      // Kontext und Namen der Stelle liegen darunter; exportiert wird nur, was das
      // Modul selbst setzt.
      Rahmen& basis = l.fester_rahmen();
      basis.kontext = kontext_von(l.wurzel);
      for (auto& [id, wert] : l.lokale_bis(nullptr)) basis.werte.emplace_back(id, std::move(wert));
      w.eltern = &basis;
    }
    // The module's printed text is dropped; only the names left in its root frame matter.
    std::string verworfen;
    auto e = l.rendere_vorlage(v, w, verworfen, zeile);
    l.hinauf();
    if (!e) return e;
    Abbildung exporte;
    for (const auto& [id, wert] : w.werte) {
      const std::string& name_ = l.umgebung.symbolnamen[id];
      if (!name_.starts_with("_")) exporte.setze(name_, wert);
    }
    modul = Wert::objekt(std::make_shared<Modul>(v->name, std::move(exporte)));
    if (!mit_kontext) l.module.emplace_back(v, modul);
  }
  if (als) {
    l.rahmen->setze(als->id, modul);
    return {};
  }
  // The cast relies on modul being created in this function, or taken from l.module, which is
  // filled here with Modul objects.
  const auto& m = static_cast<const Modul&>(*modul.objekt());
  for (const auto& [name_, ziel] : namen) {
    const Wert* w = m.exporte().finde(name_);
    // Wie Jinja: ein fehlender Name ist undefiniert, erst sein Gebrauch scheitert.
    l.rahmen->setze(ziel.id, w ? *w : Wert());
  }
  return {};
}

Ergebnis<void> Filterblock::fuehre_aus(Lauf& l) const {
  // The filters see the complete text of the body, not its separate pieces, and the result is then
  // written as a single value.
  auto w = mitgeschnitten(l, koerper, filter);
  if (!w) return fehler_von(w);
  return schreibe(l, *w, zeile);
}

Ergebnis<void> Maskierungsblock::fuehre_aus(Lauf& l) const {
  Wert platz;
  auto a = an->referenz(l, platz);
  if (!a) return fehler_von(a);
  // The condition has been evaluated under the old setting. The previous value is restored before
  // e is returned, so an error in the body does not leave the block's masking in force.
  const bool vorher = l.maskiert();
  l.setze_maskiert((*a)->wahr());
  auto e = l.fuehre_aus(koerper);
  l.setze_maskiert(vorher);
  return e;
}

}  // namespace schablone::intern
