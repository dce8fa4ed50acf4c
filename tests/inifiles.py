#!/usr/bin/env python3
"""Independent writer and reader of INI files for the INI tests.

write PATH: writes a fixed file with configparser.
dump PATH:  reads PATH with configparser (names keep their case, no
            interpolation) and prints section, key and value per line,
            tab-separated, in file order.
"""
import configparser
import sys


def parser():
    p = configparser.ConfigParser(interpolation=None, default_section="\x00none")
    p.optionxform = str
    return p


def main():
    command, path = sys.argv[1], sys.argv[2]
    if command == "write":
        p = parser()
        p["Video"] = {"Width": "1280", "Full Screen": "1", "Title": "Vimble: the game"}
        p["scores"] = {"best": "12345.500000", "name": "Ann"}
        with open(path, "w") as f:
            p.write(f)
    elif command == "dump":
        p = parser()
        with open(path, encoding="utf-8", newline="") as f:
            p.read_file(f)
        for section in p.sections():
            for key, value in p[section].items():
                print(f"{section}\t{key}\t{value}")
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
