/* Finds a resource of its own image by type and name (texts, or numbers written #N), loads it
 * and prints its size and the sum of its bytes: the resource writer's test runs it under Wine. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static LPCSTR Id(const char* text) { return text[0] == '#' ? MAKEINTRESOURCEA(atoi(text + 1)) : text; }

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  HRSRC found = FindResourceA(NULL, Id(argv[2]), Id(argv[1]));
  HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
  const unsigned char* bytes = loaded ? (const unsigned char*)LockResource(loaded) : NULL;
  if (bytes == NULL) {
    printf("not found\n");
    return 1;
  }
  DWORD size = SizeofResource(NULL, found);
  unsigned long sum = 0;
  for (DWORD i = 0; i < size; ++i) sum += bytes[i];
  printf("%lu %lu\n", (unsigned long)size, sum);
  return 0;
}
