/*
 * Converts the system clock to local wall time, formats such times by a small pattern language and
 * builds a Datenablage with defaults derived from the current date. The clock is passed around as
 * a function, so a caller can supply another one; the finished object keeps it for later use.
 */
#include "kadu-daten/grundlagen/datenablage.hpp"

#include <ctime>

namespace kadu_daten {

namespace {

// Keeps only the last two digits: 7 gives "07", 123 gives "23".
void zweistellig(std::string& aus, unsigned wert) {
  aus.push_back(static_cast<char>('0' + wert / 10 % 10));
  aus.push_back(static_cast<char>('0' + wert % 10));
}

}  // namespace

LokaleZeit lokale_zeit(std::chrono::system_clock::time_point zeitpunkt) {
  using namespace std::chrono;
  // floor rounds down before 1970 too, so the remainder is never negative: -0.25 s splits into -1
  // s and 0.75 s.
  const auto sekunden = floor<seconds>(zeitpunkt);
  const auto rest = duration_cast<nanoseconds>(zeitpunkt - sekunden);
  const std::time_t t = system_clock::to_time_t(sekunden);
  std::tm tm{};
  // localtime_r fills the caller's own tm and so shares no static buffer between threads. If it
  // fails, the clock's value is used without a zone offset.
  if (localtime_r(&t, &tm) == nullptr) {
    return LokaleZeit(duration_cast<nanoseconds>(zeitpunkt.time_since_epoch()));
  }
  // tm counts years from 1900 and months from 0, hence the two corrections.
  const local_days tag{year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       day(static_cast<unsigned>(tm.tm_mday))};
  return LokaleZeit(tag) + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) + rest;
}

LokaleZeit systemzeit() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto zeitpunkt = std::chrono::system_clock::time_point(std::chrono::duration_cast<
      std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
  return lokale_zeit(zeitpunkt);
}

Uhr systemuhr() { return [] { return systemzeit(); }; }

std::string zeit_text(LokaleZeit zeit, std::string_view muster) {
  using namespace std::chrono;
  // The difference to the start of the day is the time of day, which floor keeps from going
  // negative.
  const auto tag = floor<days>(zeit);
  const year_month_day datum{tag};
  const hh_mm_ss uhrzeit{floor<seconds>(zeit - tag)};
  std::string aus;
  for (std::size_t i = 0; i < muster.size(); ++i) {
    // A percent sign at the very end has no letter after it and is copied as it is.
    if (muster[i] != '%' || i + 1 == muster.size()) {
      aus.push_back(muster[i]);
      continue;
    }
    switch (muster[++i]) {
      case 'Y': {
        int j = static_cast<int>(datum.year());
        // The sign is written first so that the zeros land behind it: -44 becomes "-0044".
        if (j < 0) {
          aus.push_back('-');
          j = -j;
        }
        std::string ziffern = std::to_string(j);
        if (ziffern.size() < 4) ziffern.insert(0, 4 - ziffern.size(), '0');
        aus += ziffern;
        break;
      }
      case 'm': zweistellig(aus, static_cast<unsigned>(datum.month())); break;
      case 'd': zweistellig(aus, static_cast<unsigned>(datum.day())); break;
      case 'H': zweistellig(aus, static_cast<unsigned>(uhrzeit.hours().count())); break;
      case 'M': zweistellig(aus, static_cast<unsigned>(uhrzeit.minutes().count())); break;
      case 'S': zweistellig(aus, static_cast<unsigned>(uhrzeit.seconds().count())); break;
      case '%': aus.push_back('%'); break;
      default:
        // Unknown letters stay in the text together with their percent sign.
        aus.push_back('%');
        aus.push_back(muster[i]);
    }
  }
  return aus;
}

std::int64_t jahr_von(LokaleZeit zeit) {
  return static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(zeit)}.year());
}

Datenablage erstelle_datenablage(std::filesystem::path datenordner, std::string schluessel, Uhr jetzt) {
  if (!jetzt) jetzt = systemuhr();
  // The clock is read once, so the year in the name and the date cannot fall on different sides of
  // midnight at New Year.
  const LokaleZeit heute = jetzt();
  Datenablage ablage;
  ablage.datenordner = std::move(datenordner);
  ablage.schluessel = std::move(schluessel);
  ablage.veranstaltungsname = std::string(StandardVeranstaltungstyp) + " " + std::to_string(jahr_von(heute));
  ablage.veranstalter = std::string(StandardVeranstalter);
  ablage.datum = zeit_text(heute, "%d.%m.%Y");
  ablage.veranstaltungstyp = std::string(StandardVeranstaltungstyp);
  ablage.jetzt = std::move(jetzt);
  return ablage;
}

}  // namespace kadu_daten
