"""Wandelt eine WOFF-Schrift verlustfrei in eine TrueType-Datei.

Aufruf: woff_zu_ttf.py <eingabe.woff> <ausgabe.ttf>
Der Zeitstempel im head-Eintrag bleibt der der Quelle, damit der Bau
wiederholbar dieselben Bytes liefert.
"""
import os
import sys

from fontTools.ttLib import TTFont


def main():
    quelle, ziel = sys.argv[1], sys.argv[2]
    schrift = TTFont(quelle, recalcTimestamp=False)
    schrift.flavor = None
    zwischen = ziel + ".tmp"
    schrift.save(zwischen, reorderTables=True)
    os.replace(zwischen, ziel)


if __name__ == "__main__":
    main()
