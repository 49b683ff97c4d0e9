"""Deterministic news seed data for the test servers.

Usage: /usr/bin/python3 kestrel_news_seed.py DBDIR BATCH
       /usr/bin/python3 kestrel_news_seed.py --biglist DBDIR COUNT

Writes DBDIR/active, DBDIR/active.times and DBDIR/newsgroups, and BATCH, an
rnews batch ("#! rnews <bytes>" + article, LF line ends) to load with rnews.

Groups and contents:
  test.big    16,000 articles in threads of five: "Topic N" then four replies
              "Re: Topic N" with References; every 10th article is
              cross-posted to test.other (the server writes Xref); 50 articles
              (every 320th, from number 160) have subjects over 300
              characters; every 7th article has no Lines header; From in the
              forms "Name <user@host>", "user@host (Name)" and "user@host";
              every 13th body holds a line that starts with a dot.
  test.small  40 simple articles, "Small article N".
  test.other  only the cross-posts from test.big (1,600).
  test.post   empty; tests post into it.
  test.empty  no articles.
  alt.hier1.group001 ... alt.hier3.group100: 300 further empty groups.
  control, control.cancel, junk (status n).
Every group has an old creation date in active.times (from 2000-01-01).

With --biglist: DBDIR/active and DBDIR/active.times of COUNT groups with the
names of a full server (hierarchies alt, comp, de, rec, sci, talk and more,
two to five levels deep), in no sorted order, as a real active file grows.
"""

import os
import sys
import time

BIG_COUNT = 16000
SMALL_COUNT = 40
THREAD_SIZE = 5
BASE_TIME = 1672531200          # 2023-01-01 00:00:00 UTC
GROUP_EPOCH = 946684800         # 2000-01-01 00:00:00 UTC

NAMES = ["Alice Archer", "Bob Baker", "Carol Cooper", "Dave Draper", "Eve Evans",
         "Frank Fisher", "Grace Glover", "Heidi Hunter", "Ivan Ingram", "Judy Joiner"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def rfc5322_date(ts, offset_minutes):
    t = time.gmtime(ts + offset_minutes * 60)
    sign = "+" if offset_minutes >= 0 else "-"
    off = abs(offset_minutes)
    return "%s, %02d %s %04d %02d:%02d:%02d %s%02d%02d" % (
        DAYS[t.tm_wday], t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year,
        t.tm_hour, t.tm_min, t.tm_sec, sign, off // 60, off % 60)


def from_header(i):
    name = NAMES[i % len(NAMES)]
    user = name.split()[0].lower()
    host = "host%d.example.com" % (i % 4)
    form = i % 3
    if form == 0:
        return "%s <%s@%s>" % (name, user, host)
    if form == 1:
        return "%s@%s (%s)" % (user, host, name)
    return "%s@%s" % (user, host)


def big_msgid(i):
    return "<big.%d@seed.kestrel.test>" % i


def long_subject(k):
    words = "a very long subject line that keeps on going".split()
    s = "Long subject %d:" % k
    n = 0
    while len(s) <= 310:
        s += " " + words[n % len(words)]
        n += 1
    return s


def article(headers, body_lines, with_lines=True):
    head = list(headers)
    if with_lines:
        head.append(("Lines", str(len(body_lines))))
    text = "".join("%s: %s\n" % (k, v) for k, v in head) + "\n"
    text += "".join(line + "\n" for line in body_lines)
    return text.encode("utf-8")


def big_articles():
    long_count = 0
    for i in range(1, BIG_COUNT + 1):
        topic = (i - 1) // THREAD_SIZE + 1
        pos = (i - 1) % THREAD_SIZE
        groups = "test.big,test.other" if i % 10 == 0 else "test.big"
        offset = -300 if i % 3 == 0 else 0
        headers = [("Path", "seed.kestrel.test!not-for-mail"),
                   ("From", from_header(i)),
                   ("Newsgroups", groups)]
        refs = None
        if i % 320 == 160:
            long_count += 1
            subject = long_subject(long_count)
        elif pos == 0:
            subject = "Topic %d" % topic
        else:
            subject = "Re: Topic %d" % topic
            root = i - pos
            refs = big_msgid(root) if pos == 1 else "%s %s" % (big_msgid(root), big_msgid(i - 1))
        headers.append(("Subject", subject))
        headers.append(("Date", rfc5322_date(BASE_TIME + i * 600, offset)))
        headers.append(("Message-ID", big_msgid(i)))
        if refs:
            headers.append(("References", refs))
        body = ["This is article %d of test.big, in topic %d." % (i, topic)]
        body += ["Line %d of the body." % n for n in range(1, i % 5 + 2)]
        if i % 13 == 0:
            body.append(".a line that starts with a dot")
        yield article(headers, body, with_lines=(i % 7 != 0))


def small_articles():
    for i in range(1, SMALL_COUNT + 1):
        headers = [("Path", "seed.kestrel.test!not-for-mail"),
                   ("From", "Small Poster <small@example.com>"),
                   ("Newsgroups", "test.small"),
                   ("Subject", "Small article %d" % i),
                   ("Date", rfc5322_date(BASE_TIME + 86400 * 200 + i * 3600, 0)),
                   ("Message-ID", "<small.%d@seed.kestrel.test>" % i)]
        yield article(headers, ["Small article %d." % i, "", "Second paragraph."])


def groups():
    out = [("test.big", "y", "A big group with threads"),
           ("test.small", "y", "A small group"),
           ("test.other", "y", "Receives cross-posts from test.big"),
           ("test.post", "y", "Tests post here"),
           ("test.empty", "y", "Always empty")]
    for h in (1, 2, 3):
        for g in range(1, 101):
            out.append(("alt.hier%d.group%03d" % (h, g), "y", "Filler group %d.%d" % (h, g)))
    out += [("control", "n", "Control messages"),
            ("control.cancel", "n", "Cancel messages"),
            ("junk", "n", "Unfiled articles")]
    return out


BIG_TOPS = ["alt", "comp", "de", "fr", "humanities", "it", "japan", "misc", "news",
            "nl", "rec", "sci", "soc", "talk", "uk", "Alt", "aus", "can", "fj", "han"]
BIG_WORDS = ["announce", "answers", "arts", "audio", "binaries", "bio", "c", "chem",
             "cpp", "d", "discuss", "food", "games", "help", "history", "hobbies",
             "java", "lang", "linux", "local", "mac", "math", "misc", "moderated",
             "music", "os", "perl", "physics", "pictures", "politics", "python",
             "science", "sport", "stat", "sys", "test", "travel", "unix", "video",
             "windows"]


def big_list(dbdir, count):
    import random
    rng = random.Random(120000)
    names = []
    w = len(BIG_WORDS)
    i = 0
    # Every name is distinct: a running number picks the words and the tail.
    while len(names) < count:
        top = BIG_TOPS[i % len(BIG_TOPS)]
        k = i // len(BIG_TOPS)
        parts = [top, BIG_WORDS[k % w], BIG_WORDS[(k // w) % w]]
        if k % 3:
            parts.append(BIG_WORDS[(k * 7 + 3) % w])
        parts.append("g%d" % (k // (w * w)))
        names.append(".".join(parts))
        i += 1
    rng.shuffle(names)
    with open(os.path.join(dbdir, "active"), "w") as f:
        f.writelines("%s 0000000000 0000000001 y\n" % n for n in names)
    with open(os.path.join(dbdir, "active.times"), "w") as f:
        f.writelines("%s %d seed@kestrel.test\n" % (n, GROUP_EPOCH + 60 * j) for j, n in enumerate(names))


def main():
    if sys.argv[1] == "--biglist":
        big_list(sys.argv[2], int(sys.argv[3]))
        return
    dbdir, batch = sys.argv[1], sys.argv[2]
    gs = groups()
    with open(os.path.join(dbdir, "active"), "w") as f:
        for name, flag, _ in gs:
            f.write("%s 0000000000 0000000001 %s\n" % (name, flag))
    with open(os.path.join(dbdir, "active.times"), "w") as f:
        for n, (name, _, _) in enumerate(gs):
            f.write("%s %d seed@kestrel.test\n" % (name, GROUP_EPOCH + n * 86400))
    with open(os.path.join(dbdir, "newsgroups"), "w") as f:
        for name, _, desc in gs:
            f.write("%s\t%s\n" % (name, desc))
    with open(batch, "wb") as f:
        for art in list(big_articles()) + list(small_articles()):
            f.write(b"#! rnews %d\n" % len(art))
            f.write(art)


if __name__ == "__main__":
    main()
