/*
 * Case mapping, folding, normal forms and transliteration, done by ICU on UTF-16: a text is
 * converted from UTF-8, changed and converted back. The two functions that return a byte length
 * decode the UTF-8 in place instead. Normalizers are fetched once per process and transliterators
 * are built once per thread, both on first use, and a failure there throws runtime_error. suchform
 * chains a transliterator with falte, so a change to falte also changes the search form.
 */
#include "plattform/text/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace textregeln {
namespace {

// ICU counts in 32 bits, so the size is narrowed here and texts must stay below 2 GiB.
icu::UnicodeString als_unicode(std::string_view text) {
  // Ungueltige Bytefolgen werden zu U+FFFD; die Texte kommen aus Formularen und Dateien.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string als_utf8(const icu::UnicodeString& text) {
  std::string ergebnis;
  text.toUTF8String(ergebnis);
  return ergebnis;
}

using Holer = const icu::Normalizer2* (*)(UErrorCode&);

// The normalizer belongs to ICU and must not be deleted, which is why only a reference is handed
// out.
const icu::Normalizer2& lade(Holer holer, const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = holer(status);
  if (U_FAILURE(status) || n == nullptr) {
    throw std::runtime_error(std::string("ICU-") + name + " nicht verfuegbar: " + u_errorName(status));
  }
  return *n;
}

const icu::Normalizer2& nfkd() {
  // Initialisation of a function-local static is thread-safe and runs once. If lade throws, the
  // static stays uninitialised and the next call tries again.
  static const icu::Normalizer2& normalisierer = lade(&icu::Normalizer2::getNFKDInstance, "NFKD");
  return normalisierer;
}

const icu::Normalizer2& nfc_normalisierer() {
  static const icu::Normalizer2& normalisierer = lade(&icu::Normalizer2::getNFCInstance, "NFC");
  return normalisierer;
}

// Ein Transliterator ist nicht fuer gleichzeitigen Gebrauch gebaut: je Thread einer.
std::unique_ptr<icu::Transliterator> transliterator(const char* regeln) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(
      icu::Transliterator::createInstance(icu::UnicodeString(regeln, -1, US_INV), UTRANS_FORWARD, status));
  if (U_FAILURE(status) || t == nullptr) {
    throw std::runtime_error(std::string("ICU-Transliterator ") + regeln + " nicht verfuegbar: " + u_errorName(status));
  }
  return t;
}

// The rules contain umlauts, so they are converted as UTF-8; US_INV would suit only plain ASCII
// text such as the transliterator's name.
std::unique_ptr<icu::Transliterator> transliterator_aus_regeln(std::string_view regeln) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError stelle{};
  std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createFromRules(
      icu::UnicodeString("Kadu-Umschrift", -1, US_INV), als_unicode(regeln), UTRANS_FORWARD, stelle, status));
  if (U_FAILURE(status) || t == nullptr) {
    throw std::runtime_error(std::string("ICU-Umschriftregeln nicht verfuegbar: ") + u_errorName(status));
  }
  return t;
}

// Works in place on a local copy of the text. t must be the calling thread's own instance.
std::string umschreiben(std::string_view text, icu::Transliterator& t) {
  icu::UnicodeString u = als_unicode(text);
  t.transliterate(u);
  return als_utf8(u);
}

}  // namespace

std::string ascii_umschrift(std::string_view text) {
  // Erst zusammensetzen, damit auch ein "u" mit getrenntem Trema "ue" wird; die
  // deutschen Umlaute vor der allgemeinen Umschrift, die sie sonst zu "a", "o", "u" macht.
  thread_local const std::unique_ptr<icu::Transliterator> t = transliterator_aus_regeln(
      "::NFC; ä > ae; ö > oe; ü > ue; Ä > Ae; Ö > Oe; Ü > Ue; ß > ss; ::Any-Latin; ::Latin-ASCII;");
  return umschreiben(text, *t);
}

std::string suchform(std::string_view text) {
  // This step comes before falte because letters such as "ø" have no decomposition and would
  // survive NFKD: "Ø" becomes "O" here and then "o".
  thread_local const std::unique_ptr<icu::Transliterator> t = transliterator("Latin-ASCII");
  return falte(umschreiben(text, *t));
}

std::size_t laenge_erstes_zeichen(std::string_view text) {
  if (text.empty()) return 0;
  std::int32_t i = 0;
  UChar32 c = 0;
  // A UTF-8 character has at most four bytes, so the cap is enough and also keeps the narrowing
  // cast harmless for long texts.
  const auto laenge = static_cast<std::int32_t>(text.size() < 4 ? text.size() : 4);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, laenge, c);
  // U8_NEXT sets c negative for an ill-formed sequence; otherwise i has moved past the character,
  // for example to 2 for "ä".
  return c < 0 ? 0 : static_cast<std::size_t>(i);
}

std::string grossschreibung(std::string_view text) {
  icu::UnicodeString u = als_unicode(text);
  // The root locale keeps the result independent of the process's default locale, so "i" becomes
  // "I" even under a Turkish setting.
  u.toUpper(icu::Locale::getRoot());
  return als_utf8(u);
}

std::string falte(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString zerlegt = nfkd().normalize(als_unicode(text), status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU-NFKD fehlgeschlagen: ") + u_errorName(status));
  }
  icu::UnicodeString ohne_zeichen;
  // Steps by whole code points, so i grows by 2 over a surrogate pair. "é" has been decomposed
  // into "e" and U+0301; the accent has a non-zero class and is dropped.
  for (std::int32_t i = 0; i < zerlegt.length();) {
    const UChar32 c = zerlegt.char32At(i);
    if (u_getCombiningClass(c) == 0) ohne_zeichen.append(c);
    i += U16_LENGTH(c);
  }
  ohne_zeichen.foldCase(U_FOLD_CASE_DEFAULT);
  return als_utf8(ohne_zeichen);
}

std::size_t laenge_fuehrender_leerraum(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto laenge = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < laenge) {
    // U8_NEXT advances before the character can be judged, so it works on a copy and i takes over
    // the new position only for whitespace. An invalid byte ends the run as well.
    std::int32_t naechstes = i;
    UChar32 c = 0;
    U8_NEXT(bytes, naechstes, laenge, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    i = naechstes;
  }
  return static_cast<std::size_t>(i);
}

std::string kleinschreibung(std::string_view text) {
  icu::UnicodeString u = als_unicode(text);
  u.toLower(icu::Locale::getRoot());
  return als_utf8(u);
}

std::string nfc(std::string_view text) {
  // Schon normalisierte Texte (der Regelfall) kommen ohne Umweg ueber UTF-16 zurueck.
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece stueck(text.data(), static_cast<std::int32_t>(text.size()));
  if (nfc_normalisierer().isNormalizedUTF8(stueck, status) && U_SUCCESS(status)) return std::string(text);
  // ICU functions return at once when status already holds a failure, so it must be reset before
  // the second attempt.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc_normalisierer().normalize(als_unicode(text), status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(std::string("ICU-NFC fehlgeschlagen: ") + u_errorName(status));
  }
  return als_utf8(normal);
}

}  // namespace textregeln
