#!/usr/bin/env python3
"""Writes BENCHMARKS.md and its plots from a peers_bench JSON run.

    bench_report.py RUN.json --out BENCHMARKS.md --plots DIR [--locks TEXT]
                    [--load-before TEXT] [--load-after TEXT]

RUN.json comes from peers_bench with --benchmark_repetitions=N
--benchmark_report_aggregates_only=true --benchmark_format=json; medians are
used throughout. Benchmark names are GROUP/IMPLEMENTATION[/...]; "koaenc" is
ours, "floor" the bare DER walk over the group's inputs (bench/floor.h), every
other implementation in a group is a peer.
"""
import argparse
import json
import os
import re
import subprocess
import sys

OURS = "koaenc"
FLOOR = "floor"
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Targets: (our group, peer name pattern, highest ratio ours / peer, the
# peer's group when it is another one).
TARGETS = [
    ("FullDecode", "gnutls", 0.5, None),
    ("FullDecode", "openssl", 0.1, None),
    ("FullDecode", FLOOR, 10.0, None),
    ("FullDecodeSameFields", FLOOR, 10.0, None),
    ("TbsEncode", "openssl*", 0.5, None),
    ("CrlDecode", "openssl", 0.25, None),
    ("CrlDecode", FLOOR, 4.0, None),
    ("PfxDecodeFreshObject", "openssl", 0.8, "PfxDecode"),
    ("PfxEncodeFreshObject", "openssl", 0.8, None),
]

GROUP_TEXT = {
    "FullDecode": "certificate: full decode (TBS fields + every extension value), per certificate",
    "FullDecodeRoots": "the same, self-signed roots of the store only",
    "FullDecodeLeaves": "the same, generated leaves only",
    "FullDecodeLeavesRsa": "the same, 128 leaves with RSA 2048 keys and sha256WithRSA",
    "FullDecodeLeavesModern": "the same 128 leaves with ECDSA P-256/P-384, Ed25519 and SM2 keys and signatures",
    "FullDecodeSameFields": "the same, and both names as text and the key as its numbers",
    "TbsEncode": "v3 TBS with 8 extensions: build values and TBS, encode",
    "TbsEncodePrebuilt": "v3 TBS with 8 prebuilt extension values: encode",
    "CrlDecode": "CRL of 100,000 entries: decode and walk every entry",
    "CrlDecode10k": "CRL of 10,000 entries: decode and walk (gnutls_indexed: walk by index)",
    "PfxDecode": "PKCS#12 decode (3DES + RC2-40, SHA-1 MAC, 2000 iterations)",
    "PfxDecodeFreshObject": "PKCS#12 decode, a fresh object per file",
    "PfxEncodeFreshObject": "PKCS#12 encode (same suite), a fresh object per file",
    "NameEncodeChinese": "name with Chinese values: encode from text",
    "NameDecodeChinese": "name with Chinese values: decode to text",
    "NameEncodeAscii": "ASCII name: encode from text",
    "NameDecodeAscii": "ASCII name: decode to text",
}

# One line per row: what ours does, what the peers do (the floor of every
# decode row walks the same bytes, see NOTES).
GROUP_WORK = {
    "FullDecode": ("C_KOA_Cert + C_KOA_CertInfo Decode, every field got, every extension value decoded by its "
                   "class down to its elements; names, key and signature as bytes",
                   "parse (d2i_X509 / X509_Certificate / gnutls_x509_crt_import), the same fields through "
                   "their getters, every extension they know decoded; OpenSSL and Botan also decode the key "
                   "while parsing, Botan checks a self-signed certificate's signature"),
    "FullDecodeRoots": ("as above, on the 144 self-signed roots", "as above; Botan verifies each root's "
                        "self-signature while loading it"),
    "FullDecodeLeaves": ("as above, on the 160 leaves (issuer not in the corpus)", "as above; no signature is "
                         "checked by anyone"),
    "FullDecodeLeavesRsa": ("as above, on 128 extension-rich leaves, RSA only", "as above"),
    "FullDecodeLeavesModern": ("as above, on the same leaves with ECDSA, Ed25519 and SM2 keys and signatures",
                               "as above; a peer that cannot read SM2 or EdDSA certificates shows an error"),
    "FullDecodeSameFields": ("as FullDecode, plus both names to text (C_KOA_DN_STRING, GBK) and the key's "
                             "numbers found in its bytes (RSA n, e; DSA y and p, q, g; EC curve and point)",
                             "as FullDecode, plus both names to text (X509_NAME_print_ex RFC 2253 / "
                             "X509_DN::to_string / gnutls_x509_crt_get_dn3) and the key's numbers "
                             "(EVP_PKEY_get_bn_param / load_subject_public_key / gnutls_x509_crt_get_pk_*_raw)"),
    "TbsEncode": ("build the 8 extension values with their classes, then the TBS (length query + bytes)",
                  "build the same structures and X509 (names parsed once outside the loop, copied in by "
                  "X509_set_*_name), X509_add1_ext_i2d, i2d_re_X509_tbs"),
    "TbsEncodePrebuilt": ("the TBS from the 8 values as bytes", "X509_EXTENSION_create_by_NID from the same "
                          "bytes, then i2d_re_X509_tbs"),
    "CrlDecode": ("C_KOA_CRL + C_KOA_TBSCertList Decode, each entry's serial, date and reason (its class)",
                  "d2i_X509_CRL + getters + X509_REVOKED_get_ext_d2i / X509_CRL + get_revoked() / "
                  "gnutls_x509_crl_import + serial iterator"),
    "CrlDecode10k": ("as above, 10,000 entries", "as above; gnutls_indexed walks by index"),
    "PfxDecode": ("C_KOA_FILE_PFX::Decode, one object reused: MAC check, both safes decrypted, key and "
                  "certificate out", "d2i_PKCS12 + PKCS12_parse in a library context with the legacy provider"),
    "PfxDecodeFreshObject": ("as above, a new object per file", "(compared with PfxDecode's OpenSSL row)"),
    "PfxEncodeFreshObject": ("a new C_KOA_FILE_PFX given the key octets and the certificate, Encode (length, "
                             "then bytes): fresh salts, every key derived, both safes encrypted, the MAC",
                             "PKCS12_create_ex from the EVP_PKEY and X509 (same suite and iterations, in the "
                             "legacy library context), i2d_PKCS12"),
    "NameEncodeChinese": ("GBK text to DER (C_KOA_DN_STRING)", "UTF-8 entries to DER (X509_NAME_add_entry_by_txt "
                          "+ i2d / gnutls_x509_dn_set_str + export)"),
    "NameDecodeChinese": ("DER to GBK text", "DER to UTF-8 text (d2i + X509_NAME_print_ex / "
                          "gnutls_x509_dn_import + get_str)"),
    "NameEncodeAscii": ("text to DER", "entries or text to DER, as above"),
    "NameDecodeAscii": ("DER to text", "DER to text, as above"),
}


def ns(b, key="real_time"):
    return b[key] * UNIT_NS[b.get("time_unit", "ns")]


def fmt_ratio(r):
    return ("%.3fx" if r >= 0.01 else "%.2gx") % r


def fmt_time(t):
    for unit, f in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if t >= f:
            return "%.3g %s" % (t / f, unit)
    return "%.3g ns" % t


def load(path):
    with open(path) as f:
        run = json.load(f)
    benches = run["benchmarks"]
    medians = [b for b in benches if b.get("aggregate_name") == "median"]
    # Benchmarks run once (a single repetition) have no aggregate: take the run.
    have = {b["run_name"] for b in medians}
    medians += [b for b in benches if b.get("run_type", "iteration") == "iteration" and
                b.get("run_name", b["name"]) not in have]
    return run["context"], medians


def split(name):
    parts = name.split("/")
    return parts[0], parts[1], parts[2:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("run")
    ap.add_argument("--out", required=True)
    ap.add_argument("--plots", required=True)
    ap.add_argument("--locks", default="")
    ap.add_argument("--allocs", default="")
    ap.add_argument("--processes", default="")
    ap.add_argument("--load-before", default="")
    ap.add_argument("--load-after", default="")
    ap.add_argument("--repetitions", default="")
    ap.add_argument("--crl-summary", default="",
                    help="the output of bench/crl_bench (its summary tables are copied, its targets checked)")
    args = ap.parse_args()

    context, medians = load(args.run)
    groups = {}  # group -> impl -> median ns per operation
    threads = {}  # impl -> {n: (items/s, cpu ns per item)}, full certificate decode
    other_threads = {}  # group -> impl -> {n: (items/s, cpu ns per item)}
    for b in medians:
        name = b.get("run_name", b["name"])
        group, impl, rest = split(name)
        if group.endswith("Threads"):
            m = re.search(r"threads:(\d+)", name)
            n = int(m.group(1)) if m else 1
            into = threads if group == "FullDecodeThreads" else other_threads.setdefault(group, {})
            into.setdefault(impl, {})[n] = (b.get("items_per_second", 0.0), ns(b, "cpu_time"))
        else:
            groups.setdefault(group, {})[impl] = ns(b)

    peers = []
    for g in groups.values():
        for impl in g:
            if impl not in (OURS, FLOOR) and impl not in peers:
                peers.append(impl)
    peers.sort(key=lambda p: (p.split("_")[0] != "openssl", p))

    os.makedirs(args.plots, exist_ok=True)
    rel_plots = os.path.relpath(args.plots, os.path.dirname(os.path.abspath(args.out)))
    plot_times(groups, args.plots)
    plot_threads(threads, args.plots)

    L = []
    L.append("# Benchmarks: koaenc against its peers\n")
    L.append("Written by `scripts/bench.sh` from one run of `bench/peers_bench` "
             "(every implementation on the same inputs, in the same process). "
             "Figures are medians of %s repetitions, the repetitions of all rows "
             "run in random order; ratios are ours / peer (below 1: ours is faster). "
             "The process fixes glibc's mmap and trim thresholds (32 MiB, 512 MiB) "
             "so that no row gets its memory fresh from the kernel because of what "
             "the rows before it freed.\n" % (args.repetitions or "the"))
    L.append("## Machine\n")
    L.append("- CPU: %s, %s cores online (nproc), %s MHz nominal" %
             (cpu_model(), os.cpu_count(), context.get("mhz_per_cpu", "?")))
    L.append("- Load (uptime) before the run: `%s`" % args.load_before.strip())
    L.append("- Load (uptime) after the run: `%s`" % args.load_after.strip())
    L.append("- Other builds and test runs shared the machine: absolute times are noisy; the "
             "ratios come from one run, each pair measured minutes apart at most.")
    L.append("- Versions: %s\n" % versions())
    if "certificates" in context:
        L.append("Certificate corpus: %s certificates: the system root store plus certificates with "
                 "rich extensions made by the benchmark (SAN, key usage, EKU, basic constraints, SKI, "
                 "AKI, CRL distribution points, AIA caIssuers, policies with CPS and user notice, name "
                 "constraints).\n" % context["certificates"])
    if "roots" in context:
        L.append("Roots: %s; leaves: %s (self-signed: same issuer and subject, and a signature their own key "
                 "verifies, checked with OpenSSL).\n" % (context["roots"], context.get("leaves", "?")))
    if "extension values" in context:
        L.append("Extension values over the corpus, per reader: %s\n" % context["extension values"].strip("; "))
    if "same fields" in context:
        L.append("Same-fields readers over the corpus: %s\n" % context["same fields"].strip("; "))

    L.append("## What is measured\n")
    L.extend(NOTES)
    L.append("")
    L.append("## Ratios (ours / floor, ours / peer)\n")
    L.append("ours / floor: how many times the bare walk of the same bytes our decode takes (the floor "
             "is 1; lower is closer). ours / peer: below 1, ours is faster.\n")
    L.append("| operation | ours / floor | " + " | ".join(peers) + " |")
    L.append("|" + "---|" * (2 + len(peers)))
    for group in order(groups):
        g = groups[group]
        if OURS not in g:
            continue
        cells = []
        for p in peers:
            cells.append(fmt_ratio(g[OURS] / g[p]) if p in g else "")
        floor = "%.1fx" % (g[OURS] / g[FLOOR]) if FLOOR in g else ""
        L.append("| %s | %s | %s |" % (GROUP_TEXT.get(group, group), floor, " | ".join(cells)))
    L.append("")

    L.append("## Absolute times (median per operation)\n")
    L.append("| operation | koaenc | floor | " + " | ".join(peers) + " |")
    L.append("|" + "---|" * (3 + len(peers)))
    for group in order(groups):
        g = groups[group]
        cells = [fmt_time(g[p]) if p in g else "" for p in [FLOOR] + peers]
        L.append("| %s | %s | %s |" % (GROUP_TEXT.get(group, group),
                                      fmt_time(g[OURS]) if OURS in g else "", " | ".join(cells)))
    L.append("")
    L.append("## What each row does\n")
    L.append("| operation | ours | peers |")
    L.append("|---|---|---|")
    for group in order(groups):
        if group in GROUP_WORK:
            L.append("| %s | %s | %s |" % ((GROUP_TEXT.get(group, group),) + GROUP_WORK[group]))
    L.append("")
    L.append("Peer columns: `openssl` raw OpenSSL 3 API (for the TBS: the key set as bare bits, "
             "its fastest form; `openssl_evp_pkey` through an EVP_PKEY), `botan` Botan 2, "
             "`gnutls` GnuTLS.\n")
    L.append("![time per operation](%s/time_per_operation.png)\n" % rel_plots)

    pairs = {}
    if threads:
        L.append("## Throughput against thread count (full certificate decode)\n")
        ns_ = sorted({n for t in threads.values() for n in t})
        impls = [OURS] + [p for p in sorted(threads) if p != OURS]
        L.append("| implementation | " + " | ".join("%d thr" % n for n in ns_) + " |")
        L.append("|" + "---|" * (1 + len(ns_)))
        for impl in impls:
            t = threads.get(impl, {})
            base = t.get(1, (0, 0))[0]
            cells = []
            for n in ns_:
                if n in t and base:
                    cells.append("%.0fk/s (%.2fx)" % (t[n][0] / 1e3, t[n][0] / base))
                else:
                    cells.append("")
            L.append("| %s | %s |" % (impl, " | ".join(cells)))
        L.append("")
        L.append("In brackets: throughput over the one-thread figure (ideal: the thread count). "
                 "Real time counts the time a thread waits for a core; when the machine is busy with "
                 "other work, that caps every implementation alike. CPU time per certificate in each "
                 "thread: where no lock is taken (see Locks), a rise comes from what the threads share "
                 "with each other and with the machine's other work (caches, memory bandwidth); the "
                 "paired run below sets our threads against independent processes at the same "
                 "moment:\n")
        L.append("| implementation | " + " | ".join("%d thr" % n for n in ns_) + " |")
        L.append("|" + "---|" * (1 + len(ns_)))
        for impl in impls:
            t = threads.get(impl, {})
            L.append("| %s | %s |" % (impl, " | ".join(fmt_time(t[n][1]) if n in t else "" for n in ns_)))
        L.append("")
        pairs = {}
        for item in args.processes.split(","):
            if item.count(":") == 2:
                n, thr, prc = item.split(":")
                pairs[int(n)] = (float(thr), float(prc))
        if pairs and 1 in pairs:
            L.append("Paired with the machine's own ceiling (measured after the run above, for each N one "
                     "after the other, 4 s each): N threads of our decode in one process, then N separate "
                     "single-threaded processes running it at once (nothing shared but the hardware and "
                     "the machine's other load):\n")
            ks = sorted(pairs)
            L.append("| | " + " | ".join("%d" % n for n in ks) + " |")
            L.append("|" + "---|" * (1 + len(ks)))
            L.append("| N threads, speed-up | " + " | ".join("%.2fx" % (pairs[n][0] / pairs[1][0]) for n in ks) + " |")
            L.append("| N processes, speed-up | " + " | ".join("%.2fx" % (pairs[n][1] / pairs[1][1]) for n in ks) + " |")
            L.append("| N threads / N processes | " + " | ".join("%.2f" % (pairs[n][0] / pairs[n][1]) for n in ks) + " |")
            L.append("")
        L.append("![throughput against threads](%s/throughput_threads.png)\n" % rel_plots)
        L.append("![speed-up against threads](%s/speedup_threads.png)\n" % rel_plots)

    for group in sorted(other_threads):
        g = other_threads[group]
        L.append("### Throughput against thread count: %s, each thread its own object\n" %
                 GROUP_TEXT.get(group[:-len("Threads")], group))
        ns_ = sorted({n for t in g.values() for n in t})
        L.append("| implementation | " + " | ".join("%d thr" % n for n in ns_) + " |")
        L.append("|" + "---|" * (1 + len(ns_)))
        for impl in [OURS] + sorted(p for p in g if p != OURS):
            t = g.get(impl, {})
            base = t.get(1, (0, 0))[0]
            L.append("| %s | %s |" % (impl, " | ".join(
                "%.3gk/s (%.2fx)" % (t[n][0] / 1e3, t[n][0] / base) if n in t and base else "" for n in ns_)))
        L.append("")

    if args.locks:
        allocs = {}
        for item in args.allocs.split(";"):
            op, _, n = item.strip().rpartition(" ")
            if op:
                allocs[op] = n
        L.append("## Locks and allocations\n")
        L.append("pthread mutex, rwlock and spin-lock acquisitions and heap allocations (malloc, calloc, "
                 "realloc, reached by operator new and CRYPTO_malloc too) per call, counted by an LD_PRELOAD "
                 "shim (`bench/lockcount`) over a fixed number of calls after a warm-up call:\n")
        L.append("| operation | locks per call | allocations per call |")
        L.append("|---|---|---|")
        for item in args.locks.split(";"):
            item = item.strip()
            if item:
                op, _, n = item.rpartition(" ")
                L.append("| %s | %s | %s |" % (op, n, allocs.get(op, "")))
        L.append("")

    crl_targets = []
    if args.crl_summary:
        text = open(args.crl_summary).read()
        start = text.find("per entry ")
        if start >= 0:
            L.append("## CRL of 10^3 to 10^6 entries: time per entry, heap and peak (bench/crl_bench)\n")
            L.append("One run of `bench/crl_bench` (5 repetitions in random order; time per entry: the fastest repetition's CPU time): the same signed CRL "
                     "decoded and walked (every entry's serial, date and reason) by each library; the heap counted "
                     "by a malloc wrapper over every allocation of the process (malloc_usable_size of each block). "
                     "Retained: what the decoded objects hold afterwards (ours: C_KOA_CRL + C_KOA_TBSCertList, "
                     "after the walk); peak: the most the decode and walk had live at once.\n")
            L.append("```")
            L.append(text[start:].rstrip())
            L.append("```\n")
        m = re.search(r"decode ([0-9.]+) \(target <= ([0-9.]+)\)", text)
        if m:
            crl_targets.append(("CRL decode time per entry linear from 10^3 to 10^6 (slowest / fastest) at most %s"
                                % m.group(2), "%s" % m.group(1), float(m.group(1)) <= float(m.group(2))))
        m = re.search(r"holds ([0-9.]+) x its DER right after Decode \(target <= ([0-9.]+)\)", text)
        if m:
            crl_targets.append(("decoded list of 10^6 entries holds at most %sx its DER in heap" % m.group(2),
                                "%sx" % m.group(1), float(m.group(1)) <= float(m.group(2))))
        m = re.search(r"peak per entry for the whole decode and walk ([0-9.]+) B, OpenSSL's ([0-9.]+) B", text)
        if m:
            crl_targets.append(("peak heap of the whole 10^6-entry decode below OpenSSL's",
                                "%s B/entry (OpenSSL %s B/entry)" % (m.group(1), m.group(2)),
                                float(m.group(1)) < float(m.group(2))))

    L.append("## Targets\n")
    L.append("| target | figure | met |")
    L.append("|---|---|---|")
    for what, figure, met in crl_targets:
        L.append("| %s | %s | %s |" % (what, figure, "yes" if met else "**no**"))
    for group, peer, limit, peer_group in TARGETS:
        g = groups.get(group, {})
        pg = groups.get(peer_group or group, {})
        cands = [p for p in pg if p != OURS and re.fullmatch(peer.replace("*", ".*"), p)]
        against = peer if peer_group is None else "%s (%s)" % (peer, peer_group)
        if OURS not in g or not cands:
            L.append("| %s at most %gx %s | not measured | |" % (group, limit, against))
            continue
        fastest = min(cands, key=lambda p: pg[p])
        r = g[OURS] / pg[fastest]
        L.append("| %s at most %gx %s | %.3fx (%s) | %s |" %
                 (group, limit, against, r, fastest, "yes" if r <= limit else "**no**"))
    t = threads.get(OURS, {})
    if 1 in t:
        for n in sorted(t):
            if 1 < n <= 8:
                s = t[n][0] / t[1][0]
                c = n * t[1][1] / t[n][1]
                L.append("| throughput at %d threads at least %.1fx | %.2fx real time; %.2fx by CPU time per "
                         "certificate | %s |" % (n, 0.8 * n, s, c, "yes" if s >= 0.8 * n else
                                                 ("**no** (by CPU time: %s)" % ("yes" if c >= 0.8 * n else "no"))))
    pfx = other_threads.get("PfxDecodeThreads", {}).get(OURS, {})
    if 1 in pfx and 8 in pfx and pfx[1][0]:
        s = pfx[8][0] / pfx[1][0]
        L.append("| PKCS#12 decode at 8 threads at least 7x one thread | %.2fx | %s |" %
                 (s, "yes" if s >= 7 else "**no**"))
    for n in sorted(pairs):
        if 1 < n <= 8 and 1 in pairs:
            s = pairs[n][0] / pairs[1][0]
            L.append("| throughput at %d threads at least %.1fx (paired run) | %.2fx (N processes: %.2fx) | %s |" %
                     (n, 0.8 * n, s, pairs[n][1] / pairs[1][1], "yes" if s >= 0.8 * n else "**no**"))
    L.append("")
    with open(args.out, "w") as f:
        f.write("\n".join(L))
    print("wrote %s and plots in %s" % (args.out, args.plots))


NOTES = [
    "- Floor (bench/floor.h, written apart from the library's reader): a bounded walk that visits every "
    "TLV of the row's input, descends into constructed elements and into OCTET STRING and BIT STRING "
    "contents that read as DER (extension values, RSA/DSA/EC subjectPublicKey, PKCS#12 safes), and "
    "copies nothing. For certificates it walks the same corpus the row reads; for names it walks our "
    "DER of the name; for PKCS#12 it walks the file but cannot enter the encrypted safe and key bag, so "
    "that floor leaves out the key derivation and decryption every reader must do.",
    "- Roots and leaves: the root store's certificates are all self-signed, the generated ones are "
    "leaves of a CA outside the corpus. Botan 2 checks the signature of a self-signed certificate while "
    "loading it (the roots row against the leaves row shows it), which the other readers do not.",
    "- Same fields: in the plain rows each reader gives what its API hands out (ours names, key and "
    "signature as bytes; GnuTLS has no getter for the key's bytes and gives algorithm and size, which "
    "reads the key). The same-fields row has every reader give both names as text and the key as its "
    "numbers; ours finds the numbers in the key's bytes with the library's DER reader (pointers, no copy), "
    "the peers copy them out as big numbers.",
    "- Full decode: ours is C_KOA_Cert::Decode + C_KOA_CertInfo::Decode, every TBS field read, every "
    "extension value decoded by the class its number names and the lists down to their elements "
    "(each GeneralName, DistributionPoint, PolicyInformation with its qualifiers, GeneralSubtree). "
    "OpenSSL: d2i_X509, the same fields through its getters and X509V3_EXT_d2i on every extension "
    "it knows. Botan: X509_Certificate from a DataSource_Memory (it decodes every extension while "
    "loading) and the same fields. GnuTLS: gnutls_x509_crt_import, the getters, and "
    "gnutls_x509_ext_import_* for SAN/IAN, key usage, basic constraints, EKU, SKI, AKI, CRL "
    "distribution points, AIA, policies and name constraints, walking their elements. Before any "
    "timing every reader must read every certificate and agree with ours on names, version, "
    "signature and extension count.",
    "- TBS encode: ours builds the eight values with C_KOA_BasicConst, C_KOA_KeyUsage, "
    "C_KOA_ExtKeyUsage, C_KOA_AltName (+ C_KOA_GeneralName), C_KOA_SubKeyID, C_KOA_AuthKeyID, "
    "C_KOA_CRLDistPoints (+ C_KOA_DistPoint, C_KOA_GeneralName_s) and C_KOA_AuthInfoAccess, then "
    "the TBS with C_KOA_CertInfo (length query, then the bytes). OpenSSL builds the same "
    "structures (BASIC_CONSTRAINTS, GENERAL_NAMES, ...) and X509_add1_ext_i2d, then "
    "i2d_re_X509_tbs; its two names are parsed once, outside the timed loop, and copied in by "
    "X509_set_issuer_name / X509_set_subject_name (ours copies the names' bytes). Both give the same bytes, checked before timing. GnuTLS is not measured: it "
    "writes a certificate only by signing it (gnutls_x509_crt_export fails on an unsigned one), so "
    "its figure would be an RSA signature.",
    "- CRL: a signed CRL of 100,000 entries (16-byte serials, a reason code on each) written by "
    "our classes; every entry's serial, revocation date and reason code read. Ours: C_KOA_CRL + "
    "C_KOA_TBSCertList Decode, the reason decoded by C_KOA_CRLEntry_ReasonCode; OpenSSL: "
    "d2i_X509_CRL, the X509_REVOKED getters, X509_REVOKED_get_ext_d2i; Botan: X509_CRL and "
    "get_revoked(); GnuTLS: gnutls_x509_crl_import and gnutls_x509_crl_iter_crt_serial. "
    "GnuTLS's import grows with the square of the entry count (5,000 entries 0.15 s, 20,000 "
    "3.2 s), as does its walk by index (gnutls_x509_crl_get_crt_serial); its iterator walk is "
    "linear. Its 100,000-entry figure is a single run (over a minute). The `faults` counter is "
    "the page faults per decode: with glibc's thresholds left to move, the 100,000-entry row "
    "could get its ~30 MB fresh from the kernel on every run after some earlier rows "
    "(5,100 faults per decode, 4x the time), and alone in a process not at all; the fixed "
    "thresholds keep it at 0 in every order.",
    "- PKCS#12: one file written by our Encode (legacy suite), read by C_KOA_FILE_PFX::Decode and "
    "by d2i_PKCS12 + PKCS12_parse in a library context with the legacy provider; both are checked "
    "to give the same key and certificate.",
    "- Names: ours C_KOA_DN_STRING (GBK text to DER and back); OpenSSL X509_NAME_add_entry_by_txt "
    "+ i2d, d2i + X509_NAME_print_ex; GnuTLS gnutls_x509_dn_set_str + export, import + "
    "gnutls_x509_dn_get_str (UTF-8 text for the peers).",
]


def order(groups):
    known = [g for g in GROUP_TEXT if g in groups]
    return known + sorted(g for g in groups if g not in GROUP_TEXT)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def versions():
    out = []
    for what, cmd in (("OpenSSL", ["openssl", "version"]),
                      ("GnuTLS", ["pkg-config", "--modversion", "gnutls"]),
                      ("Botan", ["pkg-config", "--modversion", "botan-2"])):
        try:
            v = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.strip()
            out.append("%s %s" % (what, v.replace("OpenSSL ", "").split(" (")[0].split(" ")[0]))
        except (OSError, subprocess.CalledProcessError):
            pass
    return ", ".join(out)


def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def plot_times(groups, outdir):
    impls = [OURS] + sorted({p for g in groups.values() for p in g if p != OURS},
                            key=lambda p: (p.split("_")[0] != "openssl", p))
    data = os.path.join(outdir, ".times.dat")
    rows = [g for g in order(groups) if OURS in groups[g]]
    with open(data, "w") as f:
        f.write("group " + " ".join(impls) + "\n")
        for g in rows:
            f.write(g + " " + " ".join("%g" % (groups[g][p] / 1e3) if p in groups[g] else "NaN"
                                       for p in impls) + "\n")
    cols = ", ".join("'%s' using %d%s title '%s'" % (data, i + 2, ":xtic(1)" if i == 0 else "", p)
                     for i, p in enumerate(impls))
    gnuplot("""
set terminal pngcairo size 1400,700 noenhanced font ',10'
set output '%s'
set title 'Time per operation (median, microseconds, log scale; lower is faster)'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set logscale y
set yrange [0.01:*]
set datafile columnheaders
set grid ytics
set xtics rotate by -25
set key top left
set datafile missing 'NaN'
plot %s
""" % (os.path.join(outdir, "time_per_operation.png"), cols))
    os.remove(data)


def plot_threads(threads, outdir):
    if not threads:
        return
    impls = [OURS] + [p for p in sorted(threads) if p != OURS]
    plots = []
    for impl in impls:
        path = os.path.join(outdir, ".threads_%s.dat" % impl)
        with open(path, "w") as f:
            for n in sorted(threads[impl]):
                f.write("%d %g\n" % (n, threads[impl][n][0] / 1e3))
        plots.append("'%s' using 1:2 with linespoints lw 2 title '%s'" % (path, impl))
    t1 = threads.get(OURS, {}).get(1, (0, 0))[0] / 1e3
    plots.append("%g*x with lines dt 2 lc rgb 'gray' title 'koaenc, linear'" % t1)
    maxn = max(n for t in threads.values() for n in t)
    gnuplot("""
set terminal pngcairo size 1000,650 noenhanced font ',10'
set output '%s'
set title 'Full certificate decode: throughput against thread count (real time)'
set xlabel 'threads'
set ylabel 'thousand certificates per second (log scale)'
set logscale y
set grid
set xrange [0.8:%d]
set key top left
plot %s
""" % (os.path.join(outdir, "throughput_threads.png"), maxn + 0.5, ", ".join(plots)))
    speedups = []
    for impl in impls:
        path = os.path.join(outdir, ".speedup_%s.dat" % impl)
        base = threads[impl].get(1, (0, 0))[0]
        with open(path, "w") as f:
            for n in sorted(threads[impl]):
                f.write("%d %g\n" % (n, threads[impl][n][0] / base if base else 0))
        speedups.append("'%s' using 1:2 with linespoints lw 2 title '%s'" % (path, impl))
    gnuplot("""
set terminal pngcairo size 1000,650 noenhanced font ',10'
set output '%s'
set title 'Full certificate decode: throughput over one-thread throughput'
set xlabel 'threads'
set ylabel 'speed-up'
set grid
set xrange [0.8:%d]
set yrange [0:%d]
set key top left
plot %s, x with lines dt 2 lc rgb 'gray' title 'linear', 0.8*x with lines dt 3 lc rgb 'red' title '0.8 x threads'
""" % (os.path.join(outdir, "speedup_threads.png"), maxn + 0.5, maxn + 1, ", ".join(speedups)))
    for impl in impls:
        os.remove(os.path.join(outdir, ".threads_%s.dat" % impl))
        os.remove(os.path.join(outdir, ".speedup_%s.dat" % impl))


if __name__ == "__main__":
    sys.exit(main())
