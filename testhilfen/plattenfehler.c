// Ein Datentraeger, der fsync verweigert, fuer ein Programm unter LD_PRELOAD: fsync und
// fdatasync scheitern mit EIO, solange die Steuerdatei (Pfad in KADU_PLATTENFEHLER) es
// verlangt. Sie wird bei jedem Aufruf gelesen, so schaltet ein Test den Fehler waehrend
// des Laufs ein und aus; ihre Woerter:
//
//   wal     Dateien, deren Name auf "-wal" endet (das WAL einer Datenbank)
//   ordner  Ordner (das fsync nach einem Umbenennen oder Entfernen)
//
// Jeder verweigerte Aufruf haengt eine Zeile "<wort> <pfad>" an "<Steuerdatei>.treffer":
// daran sieht der Test, dass der Fehler wirklich dort ankam, wo das Programm synct.
// Ohne KADU_PLATTENFEHLER reicht die Bibliothek jeden Aufruf nur durch.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*Syncfunktion)(int);

// Liest die Woerter der Steuerdatei in `woerter`; leer, wenn es keine gibt.
static void lies_steuerung(char* woerter, size_t groesse) {
  woerter[0] = '\0';
  const char* pfad = getenv("KADU_PLATTENFEHLER");
  if (pfad == NULL || pfad[0] == '\0') return;
  const int fd = open(pfad, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n;
  do {
    n = read(fd, woerter, groesse - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  woerter[n > 0 ? (size_t)n : 0] = '\0';
}

static int hat_wort(const char* woerter, const char* wort) {
  const size_t laenge = strlen(wort);
  for (const char* p = strstr(woerter, wort); p != NULL; p = strstr(p + 1, wort)) {
    const int anfang = p == woerter || p[-1] == ' ' || p[-1] == '\n' || p[-1] == '\t';
    const char ende = p[laenge];
    if (anfang && (ende == '\0' || ende == ' ' || ende == '\n' || ende == '\t')) return 1;
  }
  return 0;
}

static void vermerke(const char* wort, const char* pfad) {
  char treffer[4096];
  const char* steuerung = getenv("KADU_PLATTENFEHLER");
  if (snprintf(treffer, sizeof treffer, "%s.treffer", steuerung) >= (int)sizeof treffer) return;
  const int fd = open(treffer, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char zeile[4200];
  const int n = snprintf(zeile, sizeof zeile, "%s %s\n", wort, pfad);
  if (n > 0 && (size_t)n < sizeof zeile) (void)!write(fd, zeile, (size_t)n);
  close(fd);
}

// Das Wort, unter dem `fd` jetzt scheitern soll, sonst NULL.
static const char* verweigert(int fd, char* pfad, size_t groesse) {
  char woerter[256];
  lies_steuerung(woerter, sizeof woerter);
  if (woerter[0] == '\0') return NULL;
  char verweis[64];
  snprintf(verweis, sizeof verweis, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(verweis, pfad, groesse - 1);
  pfad[n > 0 ? (size_t)n : 0] = '\0';
  struct stat st;
  if (fstat(fd, &st) != 0) return NULL;
  if (S_ISDIR(st.st_mode)) return hat_wort(woerter, "ordner") ? "ordner" : NULL;
  const size_t laenge = strlen(pfad);
  if (S_ISREG(st.st_mode) && laenge >= 4 && strcmp(pfad + laenge - 4, "-wal") == 0 && hat_wort(woerter, "wal")) {
    return "wal";
  }
  return NULL;
}

static int synchronisiere(int fd, const char* name) {
  char pfad[4096];
  const int gesichert = errno;
  const char* wort = verweigert(fd, pfad, sizeof pfad);
  if (wort != NULL) {
    vermerke(wort, pfad);
    errno = EIO;
    return -1;
  }
  errno = gesichert;
  // Ueber die Darstellung: ISO C kennt keine Umwandlung von void* in einen Funktionszeiger.
  Syncfunktion echt = NULL;
  void* gefunden = dlsym(RTLD_NEXT, name);
  memcpy(&echt, &gefunden, sizeof echt);
  if (echt == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return echt(fd);
}

int fsync(int fd) { return synchronisiere(fd, "fsync"); }
int fdatasync(int fd) { return synchronisiere(fd, "fdatasync"); }
