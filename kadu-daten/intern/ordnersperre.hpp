#pragma once

// Sperren (flock), an denen das Aufraeumen liegengebliebener Sicherungsreste
// erkennt, was noch in Arbeit ist: ein Schreiber sperrt seine temporaere Datei oder
// seinen Arbeitsordner, solange er ihn braucht (einen Ordner geteilt, damit darin
// geschrieben werden kann); stirbt er, faellt die Sperre mit ihm.
// Das Anlegen selbst geschieht unter einer geteilten Sperre des umgebenden Ordners,
// das Aufraeumen unter einer exklusiven: so sieht es nie einen Eintrag zwischen
// Anlegen und Sperren.

#include "kadu-daten/grundlagen/deskriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>

namespace kadu_daten::intern {

// Wartet auf die Sperre; ein Signal unterbricht nicht.
inline void sperre(int fd, int art) {
  while (::flock(fd, art) != 0 && errno == EINTR) {
  }
}

// Die Sperre eines Ordners fuer die Dauer eines Bereichs. Laesst er sich nicht
// oeffnen, sperrt sie nichts.
class Ordnersperre {
 public:
  enum class Art { Geteilt, Exklusiv };
  Ordnersperre(const std::filesystem::path& ordner, Art art)
      : fd_(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.offen()) sperre(fd_.get(), art == Art::Geteilt ? LOCK_SH : LOCK_EX);
  }

 private:
  Deskriptor fd_;
};

// true, wenn niemand den Eintrag gesperrt haelt, auch nicht geteilt (er folgt keinem Verweis).
inline bool ungesperrt(const std::filesystem::path& pfad) {
  const Deskriptor fd(::open(pfad.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  return fd.offen() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace kadu_daten::intern
