/* Reads and drives the installer's live windows for the dialog tests, through the Win32 API.
 *   dlgprobe list TITLE          waits for a top-level window titled TITLE (10 s) and prints
 *                                "caption\tTITLE", then "ID\tTEXT" for each child, as UTF-8
 *   dlgprobe syscommand TITLE ID posts WM_SYSCOMMAND ID to that window
 *   dlgprobe gone TITLE          waits until no window has that title (10 s)
 *   dlgprobe hwnd TITLE          prints the X window id Wine gives that window
 *   dlgprobe hold PATH SECONDS   holds the file open without sharing, as a running game does;
 *                                prints "held" once it is open
 *   dlgprobe run TITLE           presses Start in that dialog and watches the run, slowed down
 *                                (see below): prints each new text of control 1001 as
 *                                "progress\tTEXT", presses Exit once three have been seen, and
 *                                ends with counts of what the dialog did meanwhile
 *   dlgprobe slowrun COMMAND...  runs COMMAND slowed down until it ends; prints its exit code
 *                                and the time it took
 *
 * Slowed down: every thread that the run starts (or, for slowrun, every thread of the process)
 * is suspended most of the time and runs only in short slices, as on a very slow disk. The
 * run's stages then last long enough for the checks on any machine, however fast; the dialog's
 * own thread is never suspended, and every check is made while the run's threads go on.
 */
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void PrintUtf8(const wchar_t* text) {
  char buffer[4096];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  if (n > 0) fwrite(buffer, 1, (size_t)(n - 1), stdout);
}

static HWND Find(const wchar_t* title, int waitMs) {
  for (int waited = 0;; waited += 100) {
    HWND window = FindWindowW(NULL, title);
    if (window != NULL && IsWindowVisible(window)) return window;
    if (waited >= waitMs) return NULL;
    Sleep(100);
  }
}

static BOOL CALLBACK PrintChild(HWND child, LPARAM parent) {
  if (GetParent(child) != (HWND)parent) return TRUE;
  wchar_t text[2048];
  GetWindowTextW(child, text, 2048);
  printf("%d\t", GetDlgCtrlID(child));
  PrintUtf8(text);
  printf("\n");
  return TRUE;
}

/* The threads being slowed down. */
typedef struct {
  DWORD ids[64];
  HANDLE handles[64];
  int count;
} Threads;

static int Knows(const DWORD* ids, int count, DWORD id) {
  for (int i = 0; i < count; ++i)
    if (ids[i] == id) return 1;
  return 0;
}

/* Adds every thread of `process` not yet known and not in `spared` (spareCount entries). */
static void TakeNewThreads(DWORD process, const DWORD* spared, int spareCount, Threads* threads) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || threads->count == 64) continue;
    if (Knows(spared, spareCount, entry.th32ThreadID) || Knows(threads->ids, threads->count, entry.th32ThreadID))
      continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == NULL) continue;
    threads->ids[threads->count] = entry.th32ThreadID;
    threads->handles[threads->count++] = thread;
  }
  CloseHandle(snapshot);
}

static void Suspend(const Threads* threads) {
  for (int i = 0; i < threads->count; ++i) SuspendThread(threads->handles[i]);
}

static void Resume(const Threads* threads) {
  for (int i = 0; i < threads->count; ++i) ResumeThread(threads->handles[i]);
}

/* How long the slowed threads are held between two slices, in milliseconds: some twenty times
 * as long as they run. */
enum { heldMs = 150, slowRunMs = 2, slowHeldMs = 50 };

/* The text of a control, asked of the thread that owns it; 0 when it does not answer. */
static int AskText(HWND control, wchar_t* text, int size) {
  DWORD_PTR length = 0;
  text[0] = 0;
  return SendMessageTimeoutW(control, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &length) != 0;
}

static int Run(const wchar_t* title) {
  HWND window = Find(title, 10000);
  if (window == NULL) return 1;
  HWND message = GetDlgItem(window, 1001), start = GetDlgItem(window, IDOK), exitButton = GetDlgItem(window, IDCANCEL);
  DWORD process = 0;
  DWORD ui = GetWindowThreadProcessId(window, &process);
  /* The threads that exist before Start (the dialog's own, the system's) are spared. */
  Threads spared = {{0}, {0}, 0}, run = {{0}, {0}, 0};
  TakeNewThreads(process, &ui, 1, &spared);
  spared.ids[spared.count < 64 ? spared.count++ : 63] = ui;
  wchar_t initial[2048], last[2048], text[2048];
  AskText(message, initial, 2048);
  wcscpy(last, initial);
  int progress = 0, answered = 0, unanswered = 0, startEnabled = 0, repainted = 0, stale = 0, exitPressed = 0;
  int moved = -1;
  RECT before;
  DWORD invalidatedAt = 0;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)start);
  for (DWORD begun = GetTickCount(); IsWindow(window) && GetTickCount() - begun < 300000;) {
    TakeNewThreads(process, spared.ids, spared.count, &run);
    if (AskText(message, text, 2048)) {
      ++answered;
      if (wcscmp(text, last) != 0 && wcscmp(text, initial) != 0) {
        ++progress;
        wcscpy(last, text);
        /* One line per text: its line break becomes " | ". */
        for (wchar_t* c = text; *c != 0; ++c)
          if (*c == L'\r') *c = L' ';
          else if (*c == L'\n') *c = L'|';
        printf("progress\t");
        PrintUtf8(text);
        printf("\n");
      }
    } else if (IsWindow(window)) {
      ++unanswered;
    }
    if (progress > 0 && !exitPressed) {
      if (IsWindowEnabled(start)) ++startEnabled;
      /* A repaint asked for must have been done by the next look, a slice later. */
      if (invalidatedAt != 0) {
        if (!GetUpdateRect(window, NULL, FALSE)) ++repainted, invalidatedAt = 0;
        else if (GetTickCount() - invalidatedAt > 2000) ++stale, invalidatedAt = 0;
      } else {
        InvalidateRect(window, NULL, FALSE);
        invalidatedAt = GetTickCount() | 1;
      }
      if (moved < 0) {
        GetWindowRect(window, &before);
        SetWindowPos(window, NULL, before.left + 16, before.top + 16, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
        moved = 0;
      } else if (moved == 0) {
        RECT now;
        GetWindowRect(window, &now);
        moved = now.left == before.left + 16 && now.top == before.top + 16;
      }
    }
    if (progress >= 3 && !exitPressed) {
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), (LPARAM)exitButton);
      exitPressed = 1;
      printf("exit\tpressed\n");
    }
    Suspend(&run);
    Sleep(heldMs);
    Resume(&run);
  }
  printf("threads\t%d\nanswered\t%d\nunanswered\t%d\nstartEnabled\t%d\nrepainted\t%d\nstale\t%d\nmoved\t%d\nended\t%d\n",
         run.count, answered, unanswered, startEnabled, repainted, stale, moved, !IsWindow(window));
  return 0;
}

static int SlowRun(int argc, wchar_t** argv) {
  wchar_t command[4096] = L"";
  for (int i = 2; i < argc; ++i) {
    if (i > 2) wcscat(command, L" ");
    int quote = wcschr(argv[i], L' ') != NULL;
    if (quote) wcscat(command, L"\"");
    wcscat(command, argv[i]);
    if (quote) wcscat(command, L"\"");
  }
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &info)) return 1;
  Threads run = {{0}, {0}, 0};
  run.ids[0] = info.dwThreadId;
  run.handles[run.count++] = info.hThread;
  DWORD begun = GetTickCount();
  /* The process starts suspended: each turn lets it run a slice, then holds it. */
  while (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
    Resume(&run);
    Sleep(slowRunMs);
    TakeNewThreads(info.dwProcessId, NULL, 0, &run);
    Suspend(&run);
    Sleep(slowHeldMs);
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  printf("exit\t%lu\nelapsed\t%lu\n", (unsigned long)code, (unsigned long)(GetTickCount() - begun));
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  if (wcscmp(argv[1], L"hold") == 0 && argc > 3) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)_wtoi(argv[3]) * 1000);
    CloseHandle(file);
    return 0;
  }
  if (wcscmp(argv[1], L"slowrun") == 0) return SlowRun(argc, argv);
  if (wcscmp(argv[1], L"run") == 0) return Run(argv[2]);
  if (wcscmp(argv[1], L"gone") == 0) {
    for (int waited = 0; waited < 10000; waited += 100, Sleep(100))
      if (FindWindowW(NULL, argv[2]) == NULL) return 0;
    return 1;
  }
  HWND window = Find(argv[2], 10000);
  if (window == NULL) {
    fprintf(stderr, "no window\n");
    return 1;
  }
  if (wcscmp(argv[1], L"list") == 0) {
    wchar_t text[2048];
    GetWindowTextW(window, text, 2048);
    printf("caption\t");
    PrintUtf8(text);
    printf("\n");
    EnumChildWindows(window, PrintChild, (LPARAM)window);
    return 0;
  }
  if (wcscmp(argv[1], L"syscommand") == 0 && argc > 3) {
    PostMessageW(window, WM_SYSCOMMAND, (WPARAM)_wtoi(argv[3]), 0);
    return 0;
  }
  if (wcscmp(argv[1], L"hwnd") == 0) {
    HANDLE x = GetPropW(window, L"__wine_x11_whole_window");
    printf("%lu\n", (unsigned long)(ULONG_PTR)x);
    return 0;
  }
  return 2;
}
