/*
 * Compiles the source of a Jinja-style template into a tree of statement and expression nodes.
 * uebersetze normalises the text, has zerlege split it into tokens and runs one Parser over them,
 * which fills the Vorlage through a reference. The Parser is a recursive descent over a single
 * token cursor: koerper collects statements up to an end tag, anweisung picks the method for a
 * tag, and ausdruck enters a ladder of methods in which the deeper one binds tighter. Failures
 * travel upward as Ergebnis values and the first one ends the run.
 */
#include "plattform/schablone/intern/ast.hpp"
#include "plattform/schablone/intern/text.hpp"
#include "plattform/schablone/intern/zerleger.hpp"

namespace schablone::intern {

namespace {

template <class T>
std::unexpected<Fehler> fehler_von(Ergebnis<T>& e) {
  // Moves the error out so that it can be returned from a function with a different result type.
  // `e` must hold an error, since calling error() on a result with a value is undefined.
  return std::unexpected(std::move(e.error()));
}

// Good for one run: nothing resets the cursor. The environment and the template are held by
// reference and must outlive the parser.
class Parser {
 public:
  Parser(Umgebung::Impl& u, std::vector<Token> t, Vorlage& v) : u_(u), t_(std::move(t)), v_(v) {}

  // bloecke and braucht_festen_rahmen are filled while reading, koerper after success. After an
  // error the template is half built and has to be thrown away, as uebersetze does.
  Ergebnis<void> parse() {
    // With no end names, the end of the template is the sole regular stop.
    auto k = koerper({});
    if (!k) return fehler_von(k);
    v_.koerper = std::move(*k);
    return {};
  }

  // Text unmittelbar vor einer Ausgabe wird Teil der Ausgabe: eine Anweisung weniger
  // je Paar, das spart in Schleifen spürbar Zeit.
  static void verschmelze(Koerper& k) {
    // Daten "Hi ", Ausgabe x, Daten "!" become two statements: Ausgabe x with davor "Hi ", then
    // Daten "!". Text with no output after it stays a statement of its own.
    Koerper neu;
    for (auto& a : k) {
      if (auto* aus = dynamic_cast<Ausgabe*>(a.get()); aus != nullptr && !neu.empty()) {
        if (auto* d = dynamic_cast<Daten*>(neu.back().get())) {
          // The text must leave the Daten node before the next line replaces that node, which
          // destroys what `d` points to.
          aus->davor = std::move(d->text);
          neu.back() = std::move(a);
          continue;
        }
      }
      neu.push_back(std::move(a));
    }
    k = std::move(neu);
  }

 private:
  // ------------------------------------------------ Hilfen

  const Token& akt() const { return t_[i_]; }
  // Clamped, so looking past the end yields the last token. t_ must not be empty, or size() - 1
  // wraps around.
  const Token& voraus(std::size_t n = 1) const { return t_[std::min(i_ + n, t_.size() - 1)]; }
  // The cursor stays on the last token once it is there. koerper relies on that token being
  // Tok::Ende; with a Daten token in last place its loop would append the same text without end.
  void weiter() {
    if (i_ + 1 < t_.size()) ++i_;
  }
  // The kind is compared along with the text, so a string literal "(" is not taken for an
  // operator.
  bool ist_op(std::string_view op) const { return akt().art == Tok::Op && akt().text == op; }
  // Keywords such as if, in and not have no token kind of their own; they are names told apart by
  // their text.
  bool ist_name(std::string_view n) const { return akt().art == Tok::Name && akt().text == n; }
  static bool ist_name(const Token& t, std::string_view n) { return t.art == Tok::Name && t.text == n; }

  static std::string beschreibe(const Token& t) {
    switch (t.art) {
      case Tok::Daten: return "Text";
      case Tok::VarAnfang: return "'{{'";
      case Tok::VarEnde: return "'}}'";
      case Tok::BlockAnfang: return "'{%'";
      case Tok::BlockEnde: return "'%}'";
      case Tok::Name:
      case Tok::Op: return "'" + t.text + "'";
      case Tok::Text: return "Textliteral";
      case Tok::Ganz:
      case Tok::Gleit: return "Zahl " + t.text;
      case Tok::Ende: return "Ende der Vorlage";
    }
    // Reached when the kind matches none of the cases above.
    return "?";
  }

  std::unexpected<Fehler> fehler(std::string detail, int zeile) const {
    return std::unexpected(syntaxfehler(v_.name, std::move(detail), zeile));
  }
  std::unexpected<Fehler> unerwartet() const { return fehler("unerwartet: " + beschreibe(akt()), akt().zeile); }
  // Describes the current token, so the cursor must still be on the offending one. A missing
  // parenthesis at the very end gives "')' erwartet, gefunden Ende der Vorlage".
  std::unexpected<Fehler> erwartet(std::string_view was) const {
    return fehler(std::string(was) + " erwartet, gefunden " + beschreibe(akt()), akt().zeile);
  }
  std::unexpected<Fehler> zu_tief(int zeile) const { return fehler("zu tief verschachtelt", zeile); }

  // Ketten wie a + b + ... bauen tiefe Bäume ohne Rekursion des Parsers; ihre Höhe
  // zählt hier, damit das Rendern sie nicht mit Rekursion überläuft.
  Ergebnis<void> hoehe(const Ausdruck& a) const {
    // This limit applies to the height of a finished node. It is separate from tiefe_, which
    // counts the recursion of the parser itself.
    if (a.tiefe > MaxAusdruckstiefe) return zu_tief(a.zeile);
    return {};
  }

  Ergebnis<void> erwarte_op(std::string_view op) {
    if (!ist_op(op)) return erwartet("'" + std::string(op) + "'");
    weiter();
    return {};
  }
  Ergebnis<void> erwarte_blockende() {
    if (akt().art != Tok::BlockEnde) return erwartet("'%}'");
    weiter();
    return {};
  }
  Ergebnis<std::string> erwarte_name() {
    if (akt().art != Tok::Name) return erwartet("Name");
    // Copied before the cursor moves on, because akt() then refers to the next token.
    std::string n = akt().text;
    weiter();
    return n;
  }

  Ziel ziel(std::string name) {
    // The id is fetched first, because the name is moved into the Ziel on the next line.
    const std::uint32_t id = u_.symbol(name);
    return Ziel{id, std::move(name)};
  }

  // ------------------------------------------------ Anweisungen

  // Liest bis zu einem Block-Tag, dessen Name in `enden` steht; das Tag bleibt stehen.
  Ergebnis<Koerper> koerper(std::initializer_list<std::string_view> enden) {
    // Nested bodies, expressions, `not` and signs draw on the same counter. It is lowered again on
    // successful exits only; after an error the run is over and the count no longer matters.
    if (++tiefe_ > MaxTiefe) return zu_tief(akt().zeile);
    Koerper k;
    for (;;) {
      // The reference stays valid across weiter(), which changes the index but not t_.
      const Token& t = akt();
      switch (t.art) {
        case Tok::Daten:
          k.push_back(std::make_unique<Daten>(t.zeile, t.text));
          weiter();
          break;
        case Tok::VarAnfang: {
          const int z = t.zeile;
          weiter();
          auto e = ausdruck();
          if (!e) return fehler_von(e);
          if (akt().art != Tok::VarEnde) return erwartet("'}}'");
          weiter();
          k.push_back(std::make_unique<Ausgabe>(z, std::move(*e)));
          break;
        }
        case Tok::BlockAnfang: {
          const Token& n = voraus();
          if (n.art != Tok::Name) {
            // Steps onto the wrong token so that the message names it and not the '{%' before it.
            weiter();
            return erwartet("Name einer Anweisung");
          }
          for (auto e : enden) {
            // The tag is left unread so that the caller can see which name ended the body. A tag
            // that belongs to some other statement does not match and goes on to anweisung: `{% if
            // a %}{% endfor %}` ends in "unerwartete Anweisung 'endfor'".
            if (n.text == e) {
              --tiefe_;
              verschmelze(k);
              return k;
            }
          }
          // A statement carries the line of its '{%', even if the name follows on a later line.
          const int z = t.zeile;
          weiter();
          auto a = anweisung(z);
          if (!a) return fehler_von(a);
          if (*a) k.push_back(std::move(*a));
          break;
        }
        case Tok::Ende: {
          if (enden.size() == 0) {
            --tiefe_;
            verschmelze(k);
            return k;
          }
          // For the body of an if the message reads "'elif' oder 'else' oder 'endif' erwartet,
          // gefunden Ende der Vorlage". Its line is that of the end, not that of the opening tag.
          std::string liste;
          for (auto e : enden) {
            if (!liste.empty()) liste += " oder ";
            liste += "'" + std::string(e) + "'";
          }
          return fehler(liste + " erwartet, gefunden Ende der Vorlage", t.zeile);
        }
        default: return unerwartet();
      }
    }
  }

  // Verbraucht "{% name" eines Endtags oder Zwischentags.
  std::string nimm_tagname() {
    weiter();  // {%
    std::string n = akt().text;
    weiter();
    return n;
  }

  // Liest "{% ende %}" nach einem Körper, der bei `ende` stehen blieb.
  Ergebnis<void> ende_tag() {
    // The name can be dropped: callers pass koerper a single end name, so it cannot have stopped
    // at another.
    nimm_tagname();
    return erwarte_blockende();
  }

  // Starts behind '{%' and reads the name. The method chosen consumes the rest of the statement
  // including its last '%}', so koerper can carry on directly after it.
  Ergebnis<AnweisungPtr> anweisung(int z) {
    auto name = erwarte_name();
    if (!name) return fehler_von(name);
    const std::string& n = *name;
    if (n == "if") return wenn(z);
    if (n == "for") return fuer(z);
    if (n == "set") return setze(z);
    if (n == "block") return block(z);
    if (n == "extends") return erweitert(z);
    if (n == "macro") return makro(z);
    if (n == "with") return mit(z);
    if (n == "include") return einbinden(z);
    if (n == "import") return importieren(z);
    if (n == "from") return aus_importieren(z);
    if (n == "call") return rufblock(z);
    if (n == "filter") return filterblock(z);
    if (n == "autoescape") return maskierungsblock(z);
    // These names are known but out of place when they arrive here, which deserves a different
    // message from a misspelt statement.
    static constexpr std::string_view zwischen[] = {
        "elif",    "else",    "endif",     "endfor",        "endblock", "endmacro", "endwith",
        "endset",  "endcall", "endfilter", "endautoescape", "endraw"};
    for (auto e : zwischen) {
      if (n == e) return fehler("unerwartete Anweisung '" + n + "'", z);
    }
    return fehler("unbekannte Anweisung '" + n + "'", z);
  }

  Ergebnis<AnweisungPtr> wenn(int z) {
    auto w = std::make_unique<Wenn>(z);
    auto bed = ausdruck();
    if (!bed) return fehler_von(bed);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"elif", "else", "endif"});
    if (!k) return fehler_von(k);
    w->zweige.emplace_back(std::move(*bed), std::move(*k));
    // The tag at which the previous body stopped decides how to go on. Conditions and bodies are
    // stored in source order.
    for (;;) {
      const std::string tag = nimm_tagname();
      if (tag == "elif") {
        auto b = ausdruck();
        if (!b) return fehler_von(b);
        if (auto r = erwarte_blockende(); !r) return fehler_von(r);
        auto kk = koerper({"elif", "else", "endif"});
        if (!kk) return fehler_von(kk);
        w->zweige.emplace_back(std::move(*b), std::move(*kk));
      } else if (tag == "else") {
        if (auto r = erwarte_blockende(); !r) return fehler_von(r);
        // After else just endif is accepted, so a later elif or second else is reported by
        // anweisung as unexpected.
        auto kk = koerper({"endif"});
        if (!kk) return fehler_von(kk);
        w->sonst = std::move(*kk);
        nimm_tagname();
        break;
      } else {
        // The last body could stop at elif, else or endif, so this is endif. Its '%}' is checked
        // after the loop, for both ways out.
        break;
      }
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return w;
  }

  // Reads `a, b` or `(a, b)`; both give the same list, which holds at least one name.
  Ergebnis<std::vector<Ziel>> ziele() {
    std::vector<Ziel> z;
    const bool klammer = ist_op("(");
    if (klammer) weiter();
    for (;;) {
      auto n = erwarte_name();
      if (!n) return fehler_von(n);
      z.push_back(ziel(std::move(*n)));
      if (!ist_op(",")) break;
      weiter();
      // A trailing comma is accepted inside parentheses. Without them a further name must follow
      // the comma.
      if (klammer && ist_op(")")) break;
    }
    if (klammer) {
      if (auto r = erwarte_op(")"); !r) return fehler_von(r);
    }
    return z;
  }

  Ergebnis<AnweisungPtr> fuer(int z) {
    auto f = std::make_unique<Fuer>(z);
    f->loop_id = u_.loop_id;
    auto zi = ziele();
    if (!zi) return fehler_von(zi);
    f->ziele = std::move(*zi);
    if (!ist_name("in")) return erwartet("'in'");
    weiter();
    // The sequence is read with oder and not with ausdruck, which would claim a following `if` for
    // itself. In `for x in xs if x > 1` the `if` is thus left over as the condition of the loop.
    auto folge = tupel([this] { return oder(); });
    if (!folge) return fehler_von(folge);
    f->folge = std::move(*folge);
    if (ist_name("if")) {
      weiter();
      auto b = ausdruck();
      if (!b) return fehler_von(b);
      f->bedingung = std::move(*b);
    }
    // Rejected by name to give a clear message; otherwise the check for '%}' would complain about
    // an unexpected word.
    if (ist_name("recursive")) return fehler("rekursive Schleifen werden nicht unterstützt", akt().zeile);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"else", "endfor"});
    if (!k) return fehler_von(k);
    f->koerper = std::move(*k);
    // On else the second body is read and its endfor consumed; on endfor the tag is already
    // consumed. Both ways then meet at the closing '%}'.
    if (nimm_tagname() == "else") {
      if (auto r = erwarte_blockende(); !r) return fehler_von(r);
      auto s = koerper({"endfor"});
      if (!s) return fehler_von(s);
      f->sonst = std::move(*s);
      nimm_tagname();
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return f;
  }

  Ergebnis<AnweisungPtr> setze(int z) {
    Setzziel zi;
    // Looks at three tokens before consuming one, so that `set a, b = ...` reaches ziele with the
    // cursor untouched.
    if (akt().art == Tok::Name && voraus().art == Tok::Op && voraus().text == "." && voraus(2).art == Tok::Name) {
      // {% set ns.attr = ... %}: nur Attribute eines namespace() lassen sich setzen.
      zi.namensraum = ziel(akt().text);
      weiter();
      weiter();
      zi.attribut = akt().text;
      weiter();
    } else {
      auto n = ziele();
      if (!n) return fehler_von(n);
      zi.namen = std::move(*n);
    }
    // The '=' separates the two forms: with it a value follows in the tag, without it the text up
    // to endset becomes the content.
    if (ist_op("=")) {
      weiter();
      // `{% set x = 1, 2 %}` therefore assigns one list of two values.
      auto w = tupel([this] { return ausdruck(); });
      if (!w) return fehler_von(w);
      if (auto r = erwarte_blockende(); !r) return fehler_von(r);
      auto s = std::make_unique<Setze>(z);
      s->ziel = std::move(zi);
      s->wert = std::move(*w);
      return s;
    }
    // The block form has one content and so takes one target. For ns.attr the list of names is
    // empty, which passes this test.
    if (zi.namen.size() > 1) return erwartet("'='");
    auto s = std::make_unique<SetzeBlock>(z);
    s->ziel = std::move(zi);
    if (ist_op("|")) {
      weiter();
      if (auto r = filterkette(s->filter); !r) return fehler_von(r);
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"endset"});
    if (!k) return fehler_von(k);
    s->koerper = std::move(*k);
    if (auto r = ende_tag(); !r) return fehler_von(r);
    return s;
  }

  Ergebnis<AnweisungPtr> block(int z) {
    auto n = erwarte_name();
    if (!n) return fehler_von(n);
    // Since a block is registered before its body is read, this also catches a block nested inside
    // another of the same name.
    for (const Block* b : v_.bloecke) {
      if (b->name == *n) return fehler("Block '" + *n + "' ist mehrfach definiert", z);
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto b = std::make_unique<Block>(z, u_.symbol(*n), *n, &v_);
    // Stores a plain pointer; the node itself is owned by the tree. Handing the unique_ptr upward
    // does not change the node's address, so the pointer holds as long as the tree does.
    v_.bloecke.push_back(b.get());
    auto k = koerper({"endblock"});
    if (!k) return fehler_von(k);
    b->koerper = std::move(*k);
    nimm_tagname();
    // The name after endblock is optional, but if present it must match the opening one.
    if (akt().art == Tok::Name) {
      if (akt().text != *n) {
        return fehler("'endblock " + akt().text + "' passt nicht zu Block '" + *n + "'", akt().zeile);
      }
      weiter();
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return b;
  }

  Ergebnis<AnweisungPtr> erweitert(int z) {
    auto e = ausdruck();
    if (!e) return fehler_von(e);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    // makro and rufblock set the same flag; the other statements leave it alone.
    v_.braucht_festen_rahmen = true;
    return std::make_unique<Erweitert>(z, std::move(*e));
  }

  // "(a, b=1)" eines Makros oder call-Blocks.
  Ergebnis<void> signatur(std::vector<Makroparameter>& parameter) {
    if (auto r = erwarte_op("("); !r) return r;
    // Testing for ')' at the top admits both an empty list and a trailing comma.
    while (!ist_op(")")) {
      auto p = erwarte_name();
      if (!p) return fehler_von(p);
      for (const auto& vorhanden : parameter) {
        if (vorhanden.ziel.name == *p) return fehler("Parameter '" + *p + "' doppelt", akt().zeile);
      }
      Makroparameter par{ziel(*p), nullptr};
      // Comparing with the last parameter is enough: once one has a default, its successors must
      // have one too. In `(a, b=1, c)` reading c fails because b has a default.
      if (ist_op("=")) {
        weiter();
        auto v = ausdruck();
        if (!v) return fehler_von(v);
        par.vorgabe = std::move(*v);
      } else if (!parameter.empty() && parameter.back().vorgabe) {
        return fehler("Parameter ohne Vorgabe nach einem mit Vorgabe", akt().zeile);
      }
      parameter.push_back(std::move(par));
      if (!ist_op(",")) break;
      weiter();
    }
    return erwarte_op(")");
  }

  // Liest einen Makro- oder caller-Körper; ein Name "caller" darin gehört ihm.
  Ergebnis<Koerper> makrokoerper(bool& nutzt_caller, std::string_view ende) {
    // The stack lets nested macros and call blocks each keep their own flag: primaer marks the top
    // entry, the innermost body. The flag lies in a node that the caller holds until the body is
    // read.
    caller_stapel_.push_back(&nutzt_caller);
    auto k = koerper({ende});
    // Popped before the result is examined, so the pointer is removed after a failure as well.
    caller_stapel_.pop_back();
    return k;
  }

  Ergebnis<AnweisungPtr> makro(int z) {
    auto n = erwarte_name();
    if (!n) return fehler_von(n);
    auto m = std::make_unique<Makro>(z, ziel(*n), &v_);
    m->caller_id = u_.caller_id;
    // Read before makrokoerper puts the flag on the stack, so `caller` in a default value counts
    // for an enclosing macro and not for this one.
    if (auto r = signatur(m->parameter); !r) return fehler_von(r);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = makrokoerper(m->nutzt_caller, "endmacro");
    if (!k) return fehler_von(k);
    m->koerper = std::move(*k);
    nimm_tagname();
    // A name after endmacro is skipped without being compared with the macro's name.
    if (akt().art == Tok::Name) weiter();
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    v_.braucht_festen_rahmen = true;
    return m;
  }

  Ergebnis<AnweisungPtr> rufblock(int z) {
    auto c = std::make_unique<Rufblock>(z, &v_);
    c->caller_id = u_.caller_id;
    // A parenthesis directly after call opens the parameter list, as in `{% call(row) table(rows)
    // %}`. It is not read as the start of the expression.
    if (ist_op("(")) {
      if (auto r = signatur(c->parameter); !r) return fehler_von(r);
    }
    auto a = ausdruck();
    if (!a) return fehler_von(a);
    // The outermost node must be the call itself. A bare name without parentheses, as in `{% call
    // table %}`, is refused.
    if (dynamic_cast<const Aufruf*>(a->get()) == nullptr && dynamic_cast<const Methodenaufruf*>(a->get()) == nullptr) {
      return fehler("call braucht den Aufruf eines Makros", z);
    }
    c->aufruf = std::move(*a);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = makrokoerper(c->nutzt_caller, "endcall");
    if (!k) return fehler_von(k);
    c->koerper = std::move(*k);
    if (auto r = ende_tag(); !r) return fehler_von(r);
    v_.braucht_festen_rahmen = true;
    return c;
  }

  Ergebnis<AnweisungPtr> mit(int z) {
    auto m = std::make_unique<Mit>(z);
    // The loop condition allows `{% with %}` without assignments and a comma directly before '%}'.
    while (akt().art != Tok::BlockEnde) {
      auto n = erwarte_name();
      if (!n) return fehler_von(n);
      if (auto r = erwarte_op("="); !r) return fehler_von(r);
      auto w = ausdruck();
      if (!w) return fehler_von(w);
      m->zuweisungen.emplace_back(ziel(std::move(*n)), std::move(*w));
      if (!ist_op(",")) break;
      weiter();
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"endwith"});
    if (!k) return fehler_von(k);
    m->koerper = std::move(*k);
    if (auto r = ende_tag(); !r) return fehler_von(r);
    return m;
  }

  // "with context" oder "without context"; sonst bleibt `mit` unverändert.
  bool kontextangabe(bool& mit) {
    // Both words are needed before a token is consumed. A lone `with` or `without` stays in place,
    // so it can still be an ordinary imported name.
    if ((ist_name("with") || ist_name("without")) && ist_name(voraus(), "context")) {
      // Must be evaluated before the cursor moves past the word it tests.
      mit = ist_name("with");
      weiter();
      weiter();
      return true;
    }
    return false;
  }

  Ergebnis<AnweisungPtr> einbinden(int z) {
    auto e = std::make_unique<Einbinden>(z);
    auto n = ausdruck();
    if (!n) return fehler_von(n);
    e->name = std::move(*n);
    // The order is fixed: `ignore missing` comes before the context clause. The other way round,
    // `ignore` would meet the check for '%}' below.
    if (ist_name("ignore") && ist_name(voraus(), "missing")) {
      e->fehlende_ignorieren = true;
      weiter();
      weiter();
    }
    kontextangabe(e->mit_kontext);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return e;
  }

  Ergebnis<AnweisungPtr> importieren(int z) {
    auto e = std::make_unique<Importieren>(z);
    auto n = ausdruck();
    if (!n) return fehler_von(n);
    e->name = std::move(*n);
    if (!ist_name("as")) return erwartet("'as'");
    weiter();
    auto als = erwarte_name();
    if (!als) return fehler_von(als);
    e->als = ziel(std::move(*als));
    kontextangabe(e->mit_kontext);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return e;
  }

  Ergebnis<AnweisungPtr> aus_importieren(int z) {
    auto e = std::make_unique<Importieren>(z);
    auto n = ausdruck();
    if (!n) return fehler_von(n);
    e->name = std::move(*n);
    if (!ist_name("import")) return erwartet("'import'");
    weiter();
    for (;;) {
      if (!e->namen.empty()) {
        if (auto r = erwarte_op(","); !r) return fehler_von(r);
      }
      if (akt().art != Tok::Name) return erwartet("Name");
      // Tested ahead of the name so that `a, with context`, with a comma before the clause, ends
      // the list and does not import something called `with`.
      if (kontextangabe(e->mit_kontext)) break;
      // Remembered before the name is consumed, so that an error about it carries its own line.
      const int zn = akt().zeile;
      auto name = erwarte_name();
      if (!name) return fehler_von(name);
      if (name->starts_with("_")) {
        return fehler("Namen mit '_' am Anfang lassen sich nicht importieren: '" + *name + "'", zn);
      }
      // Without `as` the name is bound unchanged. The underscore rule above applies to the name in
      // the other template, not to the alias.
      std::string als = *name;
      if (ist_name("as")) {
        weiter();
        auto a = erwarte_name();
        if (!a) return fehler_von(a);
        als = std::move(*a);
      }
      e->namen.emplace_back(std::move(*name), ziel(std::move(als)));
      // A comma is looked at but not taken; the check at the top of the next round consumes it.
      if (kontextangabe(e->mit_kontext) || !ist_op(",")) break;
    }
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    return e;
  }

  Ergebnis<AnweisungPtr> filterblock(int z) {
    auto f = std::make_unique<Filterblock>(z);
    // The filter chain follows the tag name directly, so the first filter has no '|' in front: `{%
    // filter trim|upper %}`.
    if (auto r = filterkette(f->filter); !r) return fehler_von(r);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"endfilter"});
    if (!k) return fehler_von(k);
    f->koerper = std::move(*k);
    if (auto r = ende_tag(); !r) return fehler_von(r);
    return f;
  }

  Ergebnis<AnweisungPtr> maskierungsblock(int z) {
    auto m = std::make_unique<Maskierungsblock>(z);
    // The switch is a full expression, so its value may depend on variables and is not limited to
    // true and false.
    auto a = ausdruck();
    if (!a) return fehler_von(a);
    m->an = std::move(*a);
    if (auto r = erwarte_blockende(); !r) return fehler_von(r);
    auto k = koerper({"endautoescape"});
    if (!k) return fehler_von(k);
    m->koerper = std::move(*k);
    if (auto r = ende_tag(); !r) return fehler_von(r);
    return m;
  }

  // ------------------------------------------------ Ausdrücke

  // Ein Ausdruck oder, mit Kommas, ein Tupel ohne Klammern.
  template <class F>
  Ergebnis<AusdruckPtr> tupel(F teil) {
    // `teil` reads one element. fuer passes oder and setze passes ausdruck, which decides whether
    // an `if` belongs to the element.
    const int z = akt().zeile;
    auto e = teil();
    // Without a comma the element comes back as it is. `1` stays a number, while `1,` becomes a
    // list of one.
    if (!e || !ist_op(",")) return e;
    auto liste = std::make_unique<ListeBauen>(z);
    liste->dazu(std::move(*e));
    while (ist_op(",")) {
      weiter();
      // Allows a trailing comma at the end of the tag.
      if (akt().art == Tok::BlockEnde) break;
      auto n = teil();
      if (!n) return n;
      liste->dazu(std::move(*n));
    }
    return falte(std::move(liste));
  }

  // Turns a list made up of constants into a single Konstante. Inner lists are folded first, so
  // for `[1, [2, 3]]` the inner one is already a constant when the outer is examined. An empty
  // list is folded as well.
  static AusdruckPtr falte(std::unique_ptr<ListeBauen> liste) {
    Liste werte;
    for (const auto& e : liste->elemente) {
      const Wert* k = e->konstante();
      // One element that is not constant keeps the whole node as it was; the values copied so far
      // are dropped.
      if (!k) return liste;
      werte.push_back(*k);
    }
    return std::make_unique<Konstante>(liste->zeile, Wert(std::move(werte)));
  }

  // Like the fold for lists, but it can fail: `{1: "a"}` is refused at parse time because the key
  // is a constant other than text. It is not static since the error needs the template name.
  Ergebnis<AusdruckPtr> falte(std::unique_ptr<AbbildungBauen> a) {
    Abbildung werte;
    for (const auto& [k, w] : a->paare) {
      const Wert* kk = k->konstante();
      if (kk != nullptr && !kk->ist_text()) {
        return fehler("Schlüssel einer Abbildung muss ein Text sein, nicht '" + std::string(kk->typname()) + "'",
                      k->zeile);
      }
      const Wert* ww = w->konstante();
      // A key or value that needs evaluation leaves the node to be built at render time.
      if (kk == nullptr || ww == nullptr) return AusdruckPtr(std::move(a));
      werte.setze(kk->text(), *ww);
    }
    return std::make_unique<Konstante>(a->zeile, Wert(std::move(werte)));
  }

  Ergebnis<AusdruckPtr> ausdruck() {
    if (++tiefe_ > MaxTiefe) return zu_tief(akt().zeile);
    auto a = oder();
    if (!a) return a;
    // Handles `a if b else c`, which binds weaker than `or`. The node takes the condition first,
    // then the value, then the alternative.
    while (ist_name("if")) {
      const int z = akt().zeile;
      weiter();
      auto b = oder();
      if (!b) return b;
      // Stays null when there is no else part.
      AusdruckPtr sonst;
      if (ist_name("else")) {
        weiter();
        // Recursion nests further conditions to the right: `a if x else b if y else c` means `a if
        // x else (b if y else c)`.
        auto c = ausdruck();
        if (!c) return c;
        sonst = std::move(*c);
      }
      *a = std::make_unique<Bedingt>(z, std::move(*b), std::move(*a), std::move(sonst));
      // `a if b if c` without else grows in this loop without recursion, so tiefe_ does not notice
      // it and the height has to be checked.
      if (auto r = hoehe(**a); !r) return fehler_von(r);
    }
    --tiefe_;
    return a;
  }

  // and / or: eine flache Kette je Verknüpfung.
  template <class F>
  Ergebnis<AusdruckPtr> logik(bool und, F teil) {
    const std::string_view wort = und ? "and" : "or";
    auto l = teil();
    // A single operand passes through without a wrapper node, which keeps the long ladder of
    // methods from making the tree taller.
    if (!l || !ist_name(wort)) return l;
    // `a or b or c` gives one node with three operands. `a or b and c` gives an or node whose
    // second operand is an and node.
    auto kette = std::make_unique<Logik>(akt().zeile, und);
    kette->dazu(std::move(*l));
    while (ist_name(wort)) {
      weiter();
      auto r = teil();
      if (!r) return r;
      kette->dazu(std::move(*r));
      if (auto h = hoehe(*kette); !h) return fehler_von(h);
    }
    return kette;
  }

  // Top of the ladder. From weakest to tightest binding: or, and, not, comparison, + and -, ~, * /
  // // %, **, then signs with their filters and tests. A new operator goes into the method whose
  // neighbours bind as it should.
  Ergebnis<AusdruckPtr> oder() {
    return logik(false, [this] { return und(); });
  }

  Ergebnis<AusdruckPtr> und() {
    return logik(true, [this] { return nicht(); });
  }

  // Binds weaker than comparisons, so `not a == b` means `not (a == b)`. Each repeated `not`
  // recurses and therefore counts towards the depth limit.
  Ergebnis<AusdruckPtr> nicht() {
    if (ist_name("not")) {
      const int z = akt().zeile;
      if (++tiefe_ > MaxTiefe) return zu_tief(z);
      weiter();
      auto x = nicht();
      if (!x) return x;
      --tiefe_;
      return std::make_unique<Nicht>(z, std::move(*x));
    }
    return vergleich();
  }

  Ergebnis<AusdruckPtr> vergleich() {
    const int z = akt().zeile;
    auto erst = summe();
    if (!erst) return erst;
    // Created at the first operator. `a < b < c` becomes one node with a first operand and two
    // operator-operand pairs.
    std::unique_ptr<Vergleich> v;
    for (;;) {
      Vergleichsop op;
      if (ist_op("==")) {
        op = Vergleichsop::Gleich;
      } else if (ist_op("!=")) {
        op = Vergleichsop::Ungleich;
      } else if (ist_op("<")) {
        op = Vergleichsop::Kleiner;
      } else if (ist_op("<=")) {
        op = Vergleichsop::KleinerGleich;
      } else if (ist_op(">")) {
        op = Vergleichsop::Groesser;
      } else if (ist_op(">=")) {
        op = Vergleichsop::GroesserGleich;
      } else if (ist_name("in")) {
        op = Vergleichsop::In;
      } else if (ist_name("not") && ist_name(voraus(), "in")) {
        op = Vergleichsop::NichtIn;
        // Skips `not`; the shared weiter() below then takes `in`.
        weiter();
      } else {
        break;
      }
      weiter();
      auto r = summe();
      if (!r) return r;
      // From here on the first operand belongs to `v`, so at the end `erst` may be returned only
      // while `v` is null.
      if (!v) v = std::make_unique<Vergleich>(z, std::move(*erst));
      v->dazu(op, std::move(*r));
      if (auto h = hoehe(*v); !h) return fehler_von(h);
    }
    if (v) return v;
    return erst;
  }

  // Eine links geschachtelte Kette zweistelliger Rechnungen.
  template <class Op, class F>
  Ergebnis<AusdruckPtr> rechenkette(Op op_hier, F teil) {
    auto l = teil();
    if (!l) return l;
    for (;;) {
      // op_hier merely looks at the current token; the loop consumes it. That is why the line
      // taken below is still that of the operator.
      const std::optional<Rechenop> op = op_hier();
      if (!op) return l;
      const int z = akt().zeile;
      weiter();
      auto r = teil();
      if (!r) return r;
      *l = std::make_unique<Rechnung>(z, *op, std::move(*l), std::move(*r));
      if (auto h = hoehe(**l); !h) return fehler_von(h);
    }
  }

  Ergebnis<AusdruckPtr> summe() {
    return rechenkette(
        [this]() -> std::optional<Rechenop> {
          if (ist_op("+")) return Rechenop::Plus;
          if (ist_op("-")) return Rechenop::Minus;
          return std::nullopt;
        },
        [this] { return verkettung(); });
  }

  // `~` sits between sums and products: `a + b ~ c` groups as `a + (b ~ c)`, and `a ~ b * c` as `a
  // ~ (b * c)`. Several in a row share one flat node.
  Ergebnis<AusdruckPtr> verkettung() {
    auto l = produkt();
    if (!l || !ist_op("~")) return l;
    auto kette = std::make_unique<Verkettung>(akt().zeile);
    kette->dazu(std::move(*l));
    while (ist_op("~")) {
      weiter();
      auto r = produkt();
      if (!r) return r;
      kette->dazu(std::move(*r));
      if (auto h = hoehe(*kette); !h) return fehler_von(h);
    }
    return kette;
  }

  Ergebnis<AusdruckPtr> produkt() {
    return rechenkette(
        [this]() -> std::optional<Rechenop> {
          if (ist_op("*")) return Rechenop::Mal;
          if (ist_op("/")) return Rechenop::Geteilt;
          if (ist_op("//")) return Rechenop::Ganzteil;
          if (ist_op("%")) return Rechenop::Rest;
          return std::nullopt;
        },
        [this] { return potenz(); });
  }

  // ** bindet wie in Jinja links herum und stärker als * /.
  Ergebnis<AusdruckPtr> potenz() {
    // `2 ** 3 ** 2` is thus `(2 ** 3) ** 2`, or 64, not 512. Signs are part of the operand, so `-2
    // ** 2` groups as `(-2) ** 2`.
    return rechenkette(
        [this]() -> std::optional<Rechenop> {
          if (ist_op("**")) return Rechenop::Potenz;
          return std::nullopt;
        },
        [this] { return unaer(true); });
  }

  Ergebnis<AusdruckPtr> unaer(bool mit_filter) {
    Ergebnis<AusdruckPtr> knoten = nullptr;
    if (ist_op("-") || ist_op("+")) {
      const bool negativ = ist_op("-");
      const int z = akt().zeile;
      if (++tiefe_ > MaxTiefe) return zu_tief(z);
      weiter();
      // The operand is read without filters, and the outer call applies them afterwards. So
      // `-3|abs` filters the value -3, while `-a.b` still negates the attribute, because postfix
      // runs in the inner call.
      auto x = unaer(false);
      if (!x) return x;
      --tiefe_;
      knoten = std::make_unique<Vorzeichen>(z, negativ, std::move(*x));
    } else {
      knoten = primaer();
      if (!knoten) return knoten;
    }
    knoten = postfix(std::move(*knoten));
    if (!knoten || !mit_filter) return knoten;
    return filterausdruck(std::move(*knoten));
  }

  Ergebnis<AusdruckPtr> primaer() {
    const Token& t = akt();
    const int z = t.zeile;
    switch (t.art) {
      case Tok::Name: {
        std::string n = t.text;
        weiter();
        if (n == "true" || n == "True") return std::make_unique<Konstante>(z, Wert(true));
        if (n == "false" || n == "False") return std::make_unique<Konstante>(z, Wert(false));
        if (n == "none" || n == "None") return std::make_unique<Konstante>(z, Wert::keins());
        // Marks the innermost macro or call body that uses the name. Attribute names after a dot
        // are read in postfix and do not get here.
        if (n == "caller" && !caller_stapel_.empty()) *caller_stapel_.back() = true;
        // Looked up before the string is moved into the node.
        const std::uint32_t id = u_.symbol(n);
        return std::make_unique<Name>(z, id, std::move(n));
      }
      case Tok::Text: {
        // Neighbouring literals are joined: `"a" "b"` is the constant "ab".
        std::string s;
        while (akt().art == Tok::Text) {
          s += akt().text;
          weiter();
        }
        return std::make_unique<Konstante>(z, Wert(std::move(s)));
      }
      case Tok::Ganz: {
        const std::int64_t g = t.g;
        weiter();
        return std::make_unique<Konstante>(z, Wert(g));
      }
      case Tok::Gleit: {
        const double f = t.f;
        weiter();
        return std::make_unique<Konstante>(z, Wert(f));
      }
      case Tok::Op:
        if (t.text == "(") {
          weiter();
          // `()` is the empty list.
          if (ist_op(")")) {
            weiter();
            return std::make_unique<Konstante>(z, Wert(Liste{}));
          }
          auto e = ausdruck();
          if (!e) return e;
          // The comma makes the difference: `(x)` is x itself, `(x,)` a list of one. Round and
          // square brackets build the same kind of node.
          if (ist_op(",")) {
            auto liste = std::make_unique<ListeBauen>(z);
            liste->dazu(std::move(*e));
            while (ist_op(",")) {
              weiter();
              if (ist_op(")")) break;
              auto n = ausdruck();
              if (!n) return n;
              liste->dazu(std::move(*n));
            }
            if (auto r = erwarte_op(")"); !r) return fehler_von(r);
            return falte(std::move(liste));
          }
          if (auto r = erwarte_op(")"); !r) return fehler_von(r);
          return e;
        }
        if (t.text == "[") {
          weiter();
          auto liste = std::make_unique<ListeBauen>(z);
          // Covers `[]` and a trailing comma; after an element without a comma the closing bracket
          // is required.
          while (!ist_op("]")) {
            auto n = ausdruck();
            if (!n) return n;
            liste->dazu(std::move(*n));
            if (!ist_op(",")) break;
            weiter();
          }
          if (auto r = erwarte_op("]"); !r) return fehler_von(r);
          return falte(std::move(liste));
        }
        if (t.text == "{") {
          weiter();
          auto abbildung = std::make_unique<AbbildungBauen>(z);
          while (!ist_op("}")) {
            auto k = ausdruck();
            if (!k) return k;
            if (auto r = erwarte_op(":"); !r) return fehler_von(r);
            auto w = ausdruck();
            if (!w) return w;
            abbildung->dazu(std::move(*k), std::move(*w));
            if (!ist_op(",")) break;
            weiter();
          }
          if (auto r = erwarte_op("}"); !r) return fehler_von(r);
          return falte(std::move(abbildung));
        }
        return unerwartet();
      default: return unerwartet();
    }
  }

  // Wraps the node once per suffix from left to right, so `a.b[0]` is an index into the attribute
  // b of a. Filters and tests are left to filterausdruck.
  Ergebnis<AusdruckPtr> postfix(AusdruckPtr knoten) {
    for (;;) {
      const int z = akt().zeile;
      if (ist_op(".")) {
        weiter();
        if (akt().art == Tok::Name) {
          std::string n = akt().text;
          weiter();
          // A parenthesis right after the name makes it a method call, which keeps object, name
          // and arguments in one node.
          if (ist_op("(")) {
            auto a = argumente();
            if (!a) return fehler_von(a);
            knoten = std::make_unique<Methodenaufruf>(z, std::move(knoten), std::move(n), std::move(*a));
          } else {
            knoten = std::make_unique<Attribut>(z, std::move(knoten), std::move(n));
          }
        } else if (akt().art == Tok::Ganz) {
          // `a.0` means the same as `a[0]`.
          auto k = std::make_unique<Konstante>(z, Wert(akt().g));
          weiter();
          knoten = std::make_unique<Index>(z, std::move(knoten), std::move(k));
        } else {
          return erwartet("Attributname");
        }
      } else if (ist_op("[")) {
        auto r = index(std::move(knoten), z);
        if (!r) return r;
        knoten = std::move(*r);
      } else if (ist_op("(")) {
        auto r = aufruf(std::move(knoten));
        if (!r) return r;
        knoten = std::move(*r);
      } else {
        return knoten;
      }
      // Long chains such as a.b.c.d grow without recursion, so the height is checked after each
      // suffix.
      if (auto h = hoehe(*knoten); !h) return fehler_von(h);
    }
  }

  // "[i]" oder eine Teilfolge "[a:b:c]", deren Teile fehlen dürfen.
  Ergebnis<AusdruckPtr> index(AusdruckPtr basis, int z) {
    weiter();
    AusdruckPtr teile[3];
    bool teilfolge = false;
    // For `[1:5]` the first round stores 1 and takes the ':', the second stores 5 and stops. For
    // `[::2]` the first two rounds store nothing and the third stores 2.
    for (int i = 0; i < 3; ++i) {
      if (!ist_op(":") && !ist_op("]")) {
        auto e = ausdruck();
        if (!e) return e;
        teile[i] = std::move(*e);
      }
      // A third ':' is not taken, so it fails at the check for ']'.
      if (i == 2 || !ist_op(":")) break;
      teilfolge = true;
      weiter();
    }
    if (auto r = erwarte_op("]"); !r) return fehler_von(r);
    if (teilfolge) {
      return std::make_unique<Teilfolge>(z, std::move(basis), std::move(teile[0]), std::move(teile[1]),
                                         std::move(teile[2]));
    }
    // Without a ':' there must be an index; this rejects `[]`. In a slice, missing parts stay
    // null.
    if (!teile[0]) return fehler("Index erwartet", z);
    return std::make_unique<Index>(z, std::move(basis), std::move(teile[0]));
  }

  Ergebnis<AusdruckPtr> aufruf(AusdruckPtr ziel) {
    const int z = akt().zeile;
    auto a = argumente();
    if (!a) return fehler_von(a);
    // super is recognised by its bare name being called. The name node is then dropped, as the new
    // node needs nothing but the line.
    if (const auto* n = dynamic_cast<const Name*>(ziel.get()); n && n->name == "super") {
      if (!a->positionelle.empty() || !a->benannte.empty()) return fehler("super() nimmt keine Argumente", z);
      return std::make_unique<Superaufruf>(z);
    }
    return std::make_unique<Aufruf>(z, std::move(ziel), std::move(*a));
  }

  Ergebnis<Argliste> argumente() {
    Argliste a;
    if (auto r = erwarte_op("("); !r) return fehler_von(r);
    while (!ist_op(")")) {
      // Two tokens decide whether an argument is named. `==` is an operator text of its own, so
      // `f(a == b)` remains positional.
      if (akt().art == Tok::Name && voraus().art == Tok::Op && voraus().text == "=") {
        std::string n = akt().text;
        weiter();
        weiter();
        auto w = ausdruck();
        if (!w) return fehler_von(w);
        for (const auto& [vorhanden, _] : a.benannte) {
          if (vorhanden == n) return fehler("Argument '" + n + "' doppelt", akt().zeile);
        }
        a.benannte.emplace_back(std::move(n), std::move(*w));
      } else {
        // Once a named argument has been read, positional ones are refused: `f(a=1, 2)` fails at
        // the 2.
        if (!a.benannte.empty()) return fehler("positionelles Argument nach benanntem", akt().zeile);
        auto w = ausdruck();
        if (!w) return fehler_von(w);
        a.positionelle.push_back(std::move(*w));
      }
      if (!ist_op(",")) break;
      weiter();
    }
    if (auto r = erwarte_op(")"); !r) return fehler_von(r);
    return a;
  }

  Ergebnis<std::string> gepunkteter_name() {
    auto n = erwarte_name();
    if (!n) return n;
    // A dot is taken just when a name follows; otherwise it is left to the caller.
    while (ist_op(".") && voraus().art == Tok::Name) {
      weiter();
      *n += "." + akt().text;
      weiter();
    }
    return n;
  }

  // Ein Filter mit Namen und Argumenten; Filter und Tests, die er beim Namen nennt
  // (map, select, selectattr, ...), müssen schon jetzt bekannt sein.
  Ergebnis<std::unique_ptr<Filteranwendung>> filter_lesen(AusdruckPtr basis, int z) {
    auto n = gepunkteter_name();
    if (!n) return fehler_von(n);
    auto f = u_.filter.find(*n);
    // Unknown filters already fail while parsing, even in a branch that would not be rendered.
    if (f == u_.filter.end()) {
      Fehler e(FehlerArt::UnbekannterFilter, "Filter '" + *n + "' gibt es nicht");
      e.vorlage = v_.name;
      e.zeile = z;
      return std::unexpected(std::move(e));
    }
    Argliste a;
    if (ist_op("(")) {
      auto r = argumente();
      if (!r) return fehler_von(r);
      a = std::move(*r);
    }
    // Yields the i-th positional argument if it is a constant text, otherwise null. Null means the
    // name cannot be checked yet, not that it is wrong.
    auto konstanter_text = [&](std::size_t i) -> const Wert* {
      if (a.positionelle.size() <= i) return nullptr;
      const Wert* t = a.positionelle[i]->konstante();
      return t != nullptr && t->ist_text() ? t : nullptr;
    };
    if (*n == "select" || *n == "reject" || *n == "selectattr" || *n == "rejectattr") {
      // The test name comes first for select and reject, but second for the attr variants:
      // `selectattr("age", "defined")` checks "defined".
      const Wert* t = konstanter_text(*n == "select" || *n == "reject" ? 0 : 1);
      if (t != nullptr) {
        if (auto r = test_da(std::string(t->text()), z); !r) return fehler_von(r);
      }
    }
    if (*n == "map") {
      // `map("upper")` is checked; `map(attribute="x")` has no positional argument and passes.
      if (const Wert* t = konstanter_text(0); t != nullptr && u_.filter.find(t->text()) == u_.filter.end()) {
        Fehler e(FehlerArt::UnbekannterFilter, "Filter '" + std::string(t->text()) + "' gibt es nicht");
        e.vorlage = v_.name;
        e.zeile = z;
        return std::unexpected(std::move(e));
      }
    }
    // Has to come before the next line, which moves the name away.
    const auto rf = u_.referenzfilter.find(*n);
    // The node receives the address of the entry in u_.filter, so that entry must stay in place
    // for as long as the template is used.
    auto knoten = std::make_unique<Filteranwendung>(z, std::move(basis), &f->second, std::move(*n), std::move(a));
    // Reads `fest` from the node because `a` has been moved from by now. Both conditions must
    // hold, otherwise the field keeps its default.
    if (rf != u_.referenzfilter.end() && knoten->argumente.fest) knoten->referenzfunktion = rf->second;
    return knoten;
  }

  // "name(args) | name2 ..." eines filter-Blocks oder set-Blocks.
  Ergebnis<void> filterkette(std::vector<std::unique_ptr<Filteranwendung>>& kette) {
    for (;;) {
      // Filters in a chain have no base and stand side by side in source order. In an expression
      // each one wraps the one before.
      auto f = filter_lesen(nullptr, akt().zeile);
      if (!f) return fehler_von(f);
      kette.push_back(std::move(*f));
      if (!ist_op("|")) return {};
      weiter();
    }
  }

  // Filters and tests bind tighter than the operators: `a + b|f` is `a + (b|f)`, and `not x is
  // defined` negates the test. Further suffixes apply to the result so far.
  Ergebnis<AusdruckPtr> filterausdruck(AusdruckPtr knoten) {
    for (;;) {
      const int z = akt().zeile;
      if (ist_op("|")) {
        weiter();
        auto f = filter_lesen(std::move(knoten), z);
        if (!f) return fehler_von(f);
        knoten = std::move(*f);
      } else if (ist_name("is")) {
        weiter();
        bool verneint = false;
        if (ist_name("not")) {
          verneint = true;
          weiter();
        }
        auto n = gepunkteter_name();
        if (!n) return fehler_von(n);
        auto t = test_da(*n, z);
        if (!t) return fehler_von(t);
        Argliste a;
        // `x is a is b` is refused here, before `is` could be read as an argument of the first
        // test.
        if (ist_name("is")) return fehler("Tests lassen sich nicht mit 'is' verketten", akt().zeile);
        if (ist_op("(")) {
          auto r = argumente();
          if (!r) return fehler_von(r);
          a = std::move(*r);
        } else if ((akt().art == Tok::Name || akt().art == Tok::Text || akt().art == Tok::Ganz ||
                    akt().art == Tok::Gleit || ist_op("[") || ist_op("{")) &&
                   !ist_name("else") && !ist_name("or") && !ist_name("and") && !ist_name("if")) {
          // A single argument may stand without parentheses, as in `x is divisibleby 3`. The words
          // excluded above continue the surrounding expression, as in `x is defined and y`. No
          // filters are read for it, so a following '|' applies to the result of the test.
          auto arg = primaer();
          if (!arg) return arg;
          auto p = postfix(std::move(*arg));
          if (!p) return p;
          a.positionelle.push_back(std::move(*p));
        }
        knoten = std::make_unique<Testanwendung>(z, std::move(knoten), *t, std::move(*n), std::move(a), verneint);
      } else if (ist_op("(")) {
        auto r = aufruf(std::move(knoten));
        if (!r) return r;
        knoten = std::move(*r);
      } else {
        return knoten;
      }
      if (auto h = hoehe(*knoten); !h) return fehler_von(h);
    }
  }

  // filterausdruck stores the pointer in the node, while filter_lesen just wants to know that the
  // test exists. The pointer leads into u_.tests, so the entry must stay in place.
  Ergebnis<const Test*> test_da(const std::string& n, int z) const {
    auto t = u_.tests.find(n);
    if (t == u_.tests.end()) {
      Fehler e(FehlerArt::UnbekannterTest, "Test '" + n + "' gibt es nicht");
      e.vorlage = v_.name;
      e.zeile = z;
      return std::unexpected(std::move(e));
    }
    return &t->second;
  }

  Umgebung::Impl& u_;
  // Not changed after construction, so references to its tokens remain valid during the run.
  std::vector<Token> t_;
  Vorlage& v_;
  std::size_t i_ = 0;
  // Current recursion depth across bodies and expressions, limited by MaxTiefe.
  int tiefe_ = 0;
  // Flags of the macro and call bodies being read, innermost last. The pointers do not own
  // anything.
  std::vector<bool*> caller_stapel_;
};

}  // namespace

Ergebnis<std::unique_ptr<Vorlage>> uebersetze(Umgebung::Impl& u, std::string name, std::string_view quelle,
                                               bool maskiert) {
  auto v = std::make_unique<Vorlage>();
  v->name = std::move(name);
  v->maskiert = maskiert;
  if (!ist_utf8(quelle)) return std::unexpected(syntaxfehler(v->name, "Quelltext ist kein gültiges UTF-8", 0));
  // Zeilenenden vereinheitlichen und genau einen Umbruch am Ende fallen lassen.
  std::string q;
  q.reserve(quelle.size());
  for (std::size_t i = 0; i < quelle.size(); ++i) {
    if (quelle[i] == '\r') {
      q += '\n';
      // Skips the '\n' of a "\r\n" pair, which has already been written as one break; a lone '\r'
      // also becomes '\n'.
      if (i + 1 < quelle.size() && quelle[i + 1] == '\n') ++i;
    } else {
      q += quelle[i];
    }
  }
  // "a\r\n\r\n" first becomes "a\n\n" and then "a\n", so a deliberate blank line at the end
  // survives.
  if (!q.empty() && q.back() == '\n') q.pop_back();
  auto tokens = zerlege(q, v->name);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // Blocks, macros and call blocks are given the address of *v. The template lives on the heap, so
  // that address is still right after the pointer is returned; moving the Vorlage itself would
  // break it.
  Parser p(u, std::move(*tokens), *v);
  if (auto r = p.parse(); !r) return std::unexpected(std::move(r.error()));
  return v;
}

}  // namespace schablone::intern
