// The floor of an install, for bench/install_bench.sh: every file of one
// folder (extracted beforehand) forced to the disk and moved into another
// with MoveFileExW, the least a durable install of those files does.
// Usage: floor_move SOURCE DEST [--no-flush]; prints the seconds it took.
// Without the flush it tells what durability costs per file.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    const bool flush = !(argc == 4 && std::wstring(argv[3]) == L"--no-flush");
    if (argc != 3 && flush) {
        std::fprintf(stderr, "usage: floor_move SOURCE DEST [--no-flush]\n");
        return 2;
    }
    const std::wstring from = argv[1], to = argv[2];
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return 1;
    do
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    while (FindNextFileW(find, &fd));
    FindClose(find);
    for (const auto& n : names) {
        const std::wstring src = from + L"\\" + n;
        if (flush) {
            HANDLE h = CreateFileW(src.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) return 1;
            CloseHandle(h);
        }
        if (!MoveFileExW(src.c_str(), (to + L"\\" + n).c_str(), flush ? MOVEFILE_WRITE_THROUGH : 0))
            return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu files %.2f s\n", names.size(), took.count());
    return 0;
}
