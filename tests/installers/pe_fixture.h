#pragma once
// A minimal Windows executable written byte by byte: DOS header, PE signature, file header for
// the given machine, a 64-bit optional header and one code section of 512 bytes.

#include <QByteArray>
#include <QtEndian>

namespace pe_fixture {

inline constexpr quint16 MACHINE_X64 = 0x8664;
inline constexpr quint16 MACHINE_X86 = 0x014C;
inline constexpr quint16 MACHINE_ARM64 = 0xAA64;

inline void put16(QByteArray& bytes, int at, quint16 value) { qToLittleEndian(value, bytes.data() + at); }
inline void put32(QByteArray& bytes, int at, quint32 value) { qToLittleEndian(value, bytes.data() + at); }
inline void put64(QByteArray& bytes, int at, quint64 value) { qToLittleEndian(value, bytes.data() + at); }

inline QByteArray executable(quint16 machine = MACHINE_X64) {
  QByteArray file(0x400, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  put32(file, 60, 64);  // e_lfanew
  file.replace(64, 4, QByteArray("PE\0\0", 4));
  const int coff = 68;
  put16(file, coff, machine);
  put16(file, coff + 2, 1);      // one section
  put16(file, coff + 16, 240);   // optional header size
  put16(file, coff + 18, 0x22);  // executable, large addresses
  const int optional = coff + 20;
  put16(file, optional, 0x20B);  // PE32+
  put32(file, optional + 16, 0x1000);
  put32(file, optional + 20, 0x1000);
  put64(file, optional + 24, 0x140000000ULL);
  put32(file, optional + 32, 0x1000);  // section alignment
  put32(file, optional + 36, 0x200);   // file alignment
  put16(file, optional + 40, 6);
  put16(file, optional + 48, 6);
  put32(file, optional + 56, 0x2000);  // image size
  put32(file, optional + 60, 0x200);   // headers size
  put16(file, optional + 68, 3);       // console
  put16(file, optional + 70, 0x8160);
  put64(file, optional + 72, 0x100000);
  put64(file, optional + 80, 0x1000);
  put64(file, optional + 88, 0x100000);
  put64(file, optional + 96, 0x1000);
  put32(file, optional + 108, 16);     // data directories
  const int section = optional + 240;
  file.replace(section, 5, QByteArray(".text"));
  put32(file, section + 8, 0x200);
  put32(file, section + 12, 0x1000);
  put32(file, section + 16, 0x200);
  put32(file, section + 20, 0x200);
  put32(file, section + 36, 0x60000020);
  file[0x200] = static_cast<char>(0xC3);  // ret
  return file;
}

}  // namespace pe_fixture
