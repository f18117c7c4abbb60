// Das Vorlagenobjekt DatumZeit und sein strftime.

#include <ctime>

#include "kadu-server/vorlagen.hpp"

namespace kadu_server::vorlagen {

namespace {

using namespace std::chrono;

constexpr std::string_view Wochentage[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
constexpr std::string_view Monate[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// Writes at least breite digits; the minus sign goes before the padding and does not count towards
// the width. With breite 4, -5 becomes "-0005" and 12345 stays "12345".
void zahl(std::string& ziel, long long wert, int breite, char fuell = '0') {
  std::string ziffern = std::to_string(wert < 0 ? -wert : wert);
  if (wert < 0) ziel += '-';
  for (int i = static_cast<int>(ziffern.size()); i < breite; ++i) ziel += fuell;
  ziel += ziffern;
}

// The % operator keeps the sign of a, so b is added and the remainder taken again to land in
// 0..b-1 for positive b. rest(-1, 100) goes from -1 to 99.
long long rest(long long a, long long b) { return ((a % b) + b) % b; }

// Die Teile, aus denen jede Umwandlung schreibt; strftime selbst haengt von der
// Locale des Prozesses ab, deshalb eigene englische Namen wie in der C-Locale.
struct Teile {
  long long jahr;
  unsigned monat;      // 1..12
  unsigned tag;        // 1..31
  unsigned wochentag;  // 0 = Sonntag
  unsigned jahrestag;  // 0..365
  // Can differ from jahr around New Year, so %G and %g have to read this field to fit iso_woche.
  long long iso_jahr;
  unsigned iso_woche;  // 1..53
  long long stunde, minute, sekunde;
};

Teile zerlege(year_month_day datum, nanoseconds tageszeit) {
  Teile t{};
  t.jahr = static_cast<int>(datum.year());
  t.monat = static_cast<unsigned>(datum.month());
  t.tag = static_cast<unsigned>(datum.day());
  const sys_days tage(datum);
  t.wochentag = weekday(tage).c_encoding();
  t.jahrestag = static_cast<unsigned>((tage - sys_days(datum.year() / January / 1)).count());
  // Die ISO-Woche gehoert zum Jahr ihres Donnerstags.
  const sys_days donnerstag = tage - days((t.wochentag + 6) % 7) + days(3);
  // The Thursday decides both the ISO year and the week. Friday 2021-01-01 has wochentag 5, goes
  // back (5 + 6) % 7 = 4 days to Monday 2020-12-28 and on to Thursday 2020-12-31; that is day 365
  // counted from 0, so 365 / 7 + 1 gives week 53 of 2020.
  const year_month_day d(donnerstag);
  t.iso_jahr = static_cast<int>(d.year());
  t.iso_woche = static_cast<unsigned>((donnerstag - sys_days(d.year() / January / 1)).count() / 7 + 1);
  // Fractions of a second are dropped here; no conversion prints them.
  const auto s = duration_cast<seconds>(tageszeit).count();
  t.stunde = s / 3600;
  t.minute = s / 60 % 60;
  t.sekunde = s % 60;
  return t;
}

// Declared early because schreibe and umwandlung call each other: compound conversions such as %c
// run their own format through schreibe. Those formats hold only simple conversions, so the
// recursion ends after one level.
bool schreibe(std::string& aus, const Teile& t, std::string_view format);

// Eine Umwandlung; false bei einer unbekannten.
bool umwandlung(std::string& aus, const Teile& t, char c) {
  switch (c) {
    case 'a': aus += Wochentage[t.wochentag].substr(0, 3); return true;
    case 'A': aus += Wochentage[t.wochentag]; return true;
    case 'b':
    case 'h': aus += Monate[t.monat - 1].substr(0, 3); return true;
    case 'B': aus += Monate[t.monat - 1]; return true;
    case 'c': return schreibe(aus, t, "%a %b %e %H:%M:%S %Y");
    // Rounds the century down for negative years too: 2024 gives 20, and -1 gives -((1 + 99) /
    // 100) = -1 rather than 0.
    case 'C': zahl(aus, t.jahr >= 0 ? t.jahr / 100 : -((-t.jahr + 99) / 100), 2); return true;
    case 'd': zahl(aus, t.tag, 2); return true;
    case 'D':
    case 'x': return schreibe(aus, t, "%m/%d/%y");
    case 'e': zahl(aus, t.tag, 2, ' '); return true;
    case 'F': return schreibe(aus, t, "%Y-%m-%d");
    case 'g': zahl(aus, rest(t.iso_jahr, 100), 2); return true;
    case 'G': zahl(aus, t.iso_jahr, 4); return true;
    case 'H': zahl(aus, t.stunde, 2); return true;
    // Hours 0 and 12 both show as 12, and 13 shows as 01.
    case 'I': zahl(aus, t.stunde % 12 == 0 ? 12 : t.stunde % 12, 2); return true;
    case 'j': zahl(aus, t.jahrestag + 1, 3); return true;
    case 'm': zahl(aus, t.monat, 2); return true;
    case 'M': zahl(aus, t.minute, 2); return true;
    case 'n': aus += '\n'; return true;
    case 'p': aus += t.stunde < 12 ? "AM" : "PM"; return true;
    case 'r': return schreibe(aus, t, "%I:%M:%S %p");
    case 'R': return schreibe(aus, t, "%H:%M");
    case 'S': zahl(aus, t.sekunde, 2); return true;
    case 't': aus += '\t'; return true;
    case 'T':
    case 'X': return schreibe(aus, t, "%H:%M:%S");
    case 'u': zahl(aus, t.wochentag == 0 ? 7 : t.wochentag, 1); return true;
    // Weeks start on Sunday, and days before the first Sunday fall in week 00. If January 1 is a
    // Friday, it gives (0 + 7 - 5) / 7 = 0, and Sunday the 3rd gives (2 + 7 - 0) / 7 = 1.
    case 'U': zahl(aus, (t.jahrestag + 7 - t.wochentag) / 7, 2); return true;
    case 'V': zahl(aus, t.iso_woche, 2); return true;
    case 'w': zahl(aus, t.wochentag, 1); return true;
    // The same count with weeks starting on Monday: (wochentag + 6) % 7 turns Monday into 0 and
    // Sunday into 6.
    case 'W': zahl(aus, (t.jahrestag + 7 - (t.wochentag + 6) % 7) / 7, 2); return true;
    case 'y': zahl(aus, rest(t.jahr, 100), 2); return true;
    case 'Y': zahl(aus, t.jahr, 4); return true;
    case '%': aus += '%'; return true;
    default: return false;  // auch %z, %Z und %s: ohne Zeitzone gibt es sie nicht
  }
}

bool schreibe(std::string& aus, const Teile& t, std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      aus += format[i];
      continue;
    }
    // A lone % at the end fails like an unknown conversion. Text appended before the failure stays
    // in aus.
    if (++i == format.size() || !umwandlung(aus, t, format[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<DatumZeit> DatumZeit::erstelle(year_month_day datum, nanoseconds tageszeit) {
  // zerlege relies on both checks: a real calendar date, and a time of day from zero to just under
  // 24 hours.
  if (!datum.ok() || tageszeit < nanoseconds::zero() || tageszeit >= days(1)) return std::nullopt;
  return DatumZeit(datum, tageszeit);
}

DatumZeit DatumZeit::lokal(system_clock::time_point zeitpunkt) {
  // floor rounds towards the past, so bruch is not negative even for times before 1970.
  const auto sekunden = floor<seconds>(zeitpunkt);
  const auto bruch = duration_cast<nanoseconds>(zeitpunkt - sekunden);
  const std::time_t t = system_clock::to_time_t(sekunden);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    // Ausserhalb dessen, was die C-Bibliothek umrechnet: dann in UTC.
    const auto tage = floor<days>(zeitpunkt);
    return DatumZeit(year_month_day(tage), duration_cast<nanoseconds>(zeitpunkt - tage));
  }
  const year_month_day datum{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                             day(static_cast<unsigned>(tm.tm_mday))};
  // Eine Schaltsekunde (tm_sec 60) zaehlt als letzte Sekunde der Minute.
  const auto tageszeit = hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec > 59 ? 59 : tm.tm_sec) + bruch;
  return DatumZeit(datum, tageszeit);
}

DatumZeit DatumZeit::lokal(local_time<nanoseconds> zeit) {
  // Also floor, so the remainder zeit - tage lies within one day for negative times as well.
  const auto tage = floor<days>(zeit);
  return DatumZeit(year_month_day(tage), zeit - tage);
}

schablone::Wert DatumZeit::wert() const { return schablone::Wert::objekt(std::make_shared<const DatumZeit>(*this)); }

std::optional<std::string> DatumZeit::formatiere(std::string_view format) const {
  std::string aus;
  // All or nothing: a bad format discards the part already written.
  if (!schreibe(aus, zerlege(datum_, tageszeit_), format)) return std::nullopt;
  return aus;
}

std::string_view DatumZeit::typname() const noexcept { return "kadu_server::vorlagen::DatumZeit"; }

schablone::Ergebnis<schablone::Wert> DatumZeit::methode(std::string_view name,
                                                        const schablone::Argumente& argumente) const {
  const auto p = argumente.positionelle();
  // Only strftime with exactly one positional text argument is handled here; other names or
  // argument shapes go to the base class.
  if (name != "strftime" || p.size() != 1 || !argumente.benannte().empty() || !p[0].ist_text()) {
    return Objekt::methode(name, argumente);
  }
  auto text = formatiere(p[0].text());
  if (!text) return std::unexpected(schablone::Fehler(schablone::FehlerArt::UngueltigeOperation, "ungueltiges Format"));
  return schablone::Wert(std::move(*text));
}

void DatumZeit::schreibe_text(std::string& ziel) const {
  // The result can be ignored because this fixed format uses only known conversions.
  schreibe(ziel, zerlege(datum_, tageszeit_), "%Y-%m-%d %H:%M:%S");
}

std::optional<std::partial_ordering> DatumZeit::vergleiche(const schablone::Objekt& anderes) const {
  const auto* d = dynamic_cast<const DatumZeit*>(&anderes);
  if (d == nullptr) return std::nullopt;
  // The time of day decides only between equal dates.
  if (auto o = datum_ <=> d->datum_; o != 0) return o;
  return tageszeit_ <=> d->tageszeit_;
}

}  // namespace kadu_server::vorlagen
