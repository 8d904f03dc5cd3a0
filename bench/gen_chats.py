#!/usr/bin/env python3
"""Writes a seeded, realistic chat file for the benchmark.

Modes:
  --size-mb M     hundreds of chats totalling about M MB
  --one-chat N    one chat of N messages (plus a short second chat to switch from)
  --chats N       N short chats (for the chat list)
  --markdown      answers written in Markdown: headings, emphasis, lists, tables, code
  --conversations-mb M   about M MB of another client's conversations export: a list of
                  conversations with a mapping tree of nodes (branches, tool messages, images)
  --repeat FILE --times N   the chats of a chat file written N times over into one array, for
                  histories of many gigabytes that would take hours to make chat by chat
"""
import argparse
import json
import random

RU = ("привет как дела сегодня завтра вчера работа проект функция ошибка сервер клиент "
      "запрос ответ данные файл память скорость список чат сообщение пользователь ключ "
      "настройка прокси поиск результат модель текст строка число время город погода "
      "книга музыка фильм история вопрос идея план задача решение пример код тест сборка "
      "очень быстро медленно хорошо плохо просто сложно нужно можно нельзя почему когда "
      "где который этот тот мой твой наш большой маленький новый старый первый последний "
      "объясни покажи напиши сделай проверь исправь сравни переведи подскажи пожалуйста "
      "спасибо конечно возможно например кроме того однако поэтому потому что если то и "
      "в на с по для от до из за под над при без через между ёлка щука эхо").split()
EN = ("hello how are you today tomorrow yesterday work project function error server client "
      "request response data file memory speed list chat message user key setting proxy "
      "search result model text string number time city weather book music film history "
      "question idea plan task solution example code test build very fast slow good bad "
      "simple hard need can cannot why when where which this that my your our big small "
      "new old first last explain show write make check fix compare translate please "
      "thanks of course maybe for example however therefore because if then and in on "
      "with by for from to out of under over at without through between").split()
EMOJI = ["😀", "🚀", "👍", "🎉", "🤔", "❤️", "🔥", "✅", "👨‍👩‍👧", "🇷🇺", "💡", "🔍", "😅", "🙏", "📎"]
CODE = [
    "```python\ndef {f}(items, limit={n}):\n    \"\"\"{w}\"\"\"\n    out = []\n    for i, x in enumerate(items):\n"
    "        if i >= limit:\n            break\n        out.append(x * 2)\n    return out\n```",
    "```cpp\n#include <vector>\n\nint {f}(const std::vector<int>& v) {{\n    int s = 0;\n"
    "    for (int x : v)\n        s += x % {n};\n    return s; // {w}\n}}\n```",
    "```js\nconst {f} = async (url) => {{\n  const r = await fetch(url + \"?n={n}\");\n"
    "  if (!r.ok) throw new Error(`{w}: ${{r.status}}`);\n  return r.json();\n}};\n```",
    "```bash\nfor f in *.log; do\n  grep -c \"{w}\" \"$f\" | awk '{{s+=$1}} END {{print s/{n}}}'\ndone\n```",
    "```json\n{{\"name\": \"{f}\", \"limit\": {n}, \"path\": \"C:\\\\Users\\\\{w}\\\\file.txt\"}}\n```",
]


class Gen:
    def __init__(self, seed, md=False):
        self.r = random.Random(seed)
        self.md = md

    def sentence(self, words):
        r = self.r
        n = r.randint(4, 18)
        s = " ".join(r.choice(words) for _ in range(n))
        s = s[0].upper() + s[1:]
        if r.random() < 0.15:
            s += " " + r.choice(EMOJI)
        if r.random() < 0.1:
            s += ' "' + r.choice(words) + '"'
        return s + r.choice([".", ".", ".", "?", "!", "…"])

    def paragraph(self, words):
        return " ".join(self.sentence(words) for _ in range(self.r.randint(1, 6)))

    def code(self, words):
        r = self.r
        return r.choice(CODE).format(f=r.choice(EN) + "_" + r.choice(EN), n=r.randint(2, 999), w=r.choice(words))

    def text(self, role):
        r = self.r
        words = RU if r.random() < 0.6 else EN
        kind = r.random()
        if role == "user":
            if kind < 0.55:
                return self.sentence(words)
            if kind < 0.9:
                return "\n\n".join(self.paragraph(words) for _ in range(r.randint(1, 3)))
            return self.paragraph(words) + "\n\n" + self.code(words)
        if kind < 0.15:
            return self.sentence(words)
        parts = []
        for _ in range(r.randint(2, 12) if kind > 0.8 else r.randint(1, 4)):
            x = r.random()
            if x < 0.2:
                parts.append(self.code(words))
            elif x < 0.35:
                parts.append("\n".join("- " + self.sentence(words) for _ in range(r.randint(2, 6))))
            elif x < 0.4:
                parts.append("> " + self.sentence(words) + "\n\tотступ\t" + "\\n")
            else:
                parts.append(self.paragraph(words))
        return "\n\n".join(parts)

    def markdown(self, words):
        r = self.r
        w = lambda: r.choice(words)
        parts = ["## " + self.sentence(words)[:40], f"**{w()}** {self.sentence(words)} `{w()}_{w()}()` *{w()}*."]
        for _ in range(r.randint(2, 5)):
            x = r.random()
            if x < 0.3:
                parts.append(self.code(words))
            elif x < 0.55:
                parts.append("\n".join(f"{k + 1}. **{w()}** — {self.sentence(words)}" for k in range(r.randint(2, 5))))
            elif x < 0.7:
                parts.append("\n".join(f"- [{r.choice(' x')}] {self.sentence(words)}" for _ in range(r.randint(2, 4))))
            elif x < 0.85:
                rows = [f"| {w()} | {r.randint(1, 999)} | `{w()}` |" for _ in range(r.randint(2, 5))]
                parts.append("| name | n | code |\n|---|---:|---|\n" + "\n".join(rows))
            else:
                parts.append("> " + self.sentence(words) + "\n> " + self.sentence(words))
        return "\n\n".join(parts)

    def message(self, i):
        r = self.r
        role = "user" if i % 2 == 0 else "assistant"
        if self.md:
            return {"role": role, "content": self.sentence(RU) if role == "user" else self.markdown(r.choice([RU, EN]))}
        if r.random() < 0.005:
            role = r.choice(["system", "tool"])
        msg = {"role": role, "content": self.text(role)}
        if r.random() < 0.003:
            del msg["role"]
        x = r.random()
        if x < 0.03:
            msg["name"] = r.choice(["alice", "борис", "ci-bot"])
        elif x < 0.06:
            msg["ts"] = 1700000000 + r.randint(0, 50000000)
        elif x < 0.08:
            msg["model"] = "gpt-4o-mini"
            msg["usage"] = {"prompt_tokens": r.randint(10, 9000), "completion_tokens": r.randint(1, 900)}
        return msg

    def chat(self, n_msgs, number):
        r = self.r
        msgs = [self.message(i) for i in range(n_msgs)]
        if r.random() < 0.02:
            return msgs  # older form: a bare array of messages
        chat = {"title": r.choice([f"Чат {number}", self.sentence(r.choice([RU, EN]))[:40], "", "Работа 🚀"])}
        if r.random() < 0.03:
            chat["pinned"] = True
        chat["messages"] = msgs
        return chat


def conversation(gen, number, n_msgs):
    """One conversation of the export: a tree of nodes, the current branch ending at current_node."""
    r = gen.r
    ids = iter(f"{number:06x}-{k:04x}-{r.getrandbits(48):012x}" for k in range(10 ** 6))
    t0 = 1600000000 + r.random() * 1e8
    mapping = {}

    def add(parent, role, content, **extra):
        nid = next(ids)
        msg = None
        if role:
            msg = {"id": nid, "author": {"role": role, "name": None, "metadata": {}},
                   "create_time": t0 + len(mapping), "update_time": None, "content": content,
                   "status": "finished_successfully", "end_turn": role == "assistant" or None,
                   "weight": 1.0, "metadata": {"model_slug": "gpt-4o", "request_id": f"{r.getrandbits(64):016x}",
                                               "message_type": None, "timestamp_": "absolute"},
                   "recipient": "all", "channel": None}
            msg.update(extra)
        mapping[nid] = {"id": nid, "message": msg, "parent": parent, "children": []}
        if parent:
            mapping[parent]["children"].append(nid)
        return nid

    text = lambda role: {"content_type": "text", "parts": [gen.text(role)]}
    node = add(None, None, None)
    node = add(node, "system", {"content_type": "text", "parts": [""]}, weight=0.0)
    for i in range(n_msgs):
        role = "user" if i % 2 == 0 else "assistant"
        x = r.random()
        if role == "user" and x < 0.05:
            image = {"content_type": "image_asset_pointer", "asset_pointer": f"file-service://file-{r.getrandbits(64):x}",
                     "size_bytes": r.randint(10000, 900000), "width": 1024, "height": 768, "fovea": None,
                     "metadata": {"dalle": None, "sanitized": True}}
            content = {"content_type": "multimodal_text", "parts": [image, gen.text(role)]}
        elif role == "assistant" and x < 0.05:
            node = add(node, "assistant", {"content_type": "code", "language": "unknown", "text": "search(\"x\")"},
                       recipient="browser")
            node = add(node, "tool", text("assistant"))
            content = text(role)
        else:
            content = text(role)
        if role == "user" and r.random() < 0.08:
            # An edited question: the old one and its answer stay on a branch of their own.
            old = add(node, "user", text("user"))
            add(old, "assistant", text("assistant"))
        node = add(node, role, content)
    return {"title": r.choice([f"Разговор {number}", gen.sentence(r.choice([RU, EN]))[:40], "New chat"]),
            "create_time": t0, "update_time": t0 + len(mapping), "mapping": mapping,
            "moderation_results": [], "current_node": node, "plugin_ids": None,
            "conversation_id": f"c-{number}", "conversation_template_id": None, "gizmo_id": None,
            "is_archived": False, "safe_urls": [], "default_model_slug": "gpt-4o", "id": f"c-{number}"}


def write_conversations(gen, out, size_mb):
    target = int(size_mb * 1024 * 1024)
    total = 1
    number = 0
    with open(out, "w", encoding="utf-8") as f:
        f.write("[")
        while total < target:
            number += 1
            text = json.dumps(conversation(gen, number, gen.r.randint(2, 40)), ensure_ascii=False, indent=None)
            if number > 1:
                f.write(", ")
            f.write(text)
            total += len(text.encode("utf-8")) + 2
        f.write("]")


def size_of(obj):
    return len(json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")) + 1


def sized_chats(gen, size_mb):
    target = int(size_mb * 1024 * 1024)
    total = 2
    # Hundreds of chats at every size: the chats grow with the file, their number too.
    n_chats = max(100, int(300 * (size_mb / 100) ** 0.25))
    per_chat = target / n_chats
    number = 0
    while total < target:
        number += 1
        chat = gen.chat(1, number)
        msgs = chat if isinstance(chat, list) else chat["messages"]
        size = size_of(chat)
        limit = per_chat * gen.r.uniform(0.2, 1.8)
        i = 1
        while size < limit and total + size < target:
            m = gen.message(i)
            msgs.append(m)
            size += size_of(m)
            i += 1
        total += size
        yield chat


def repeat(source, out, times):
    with open(source, "rb") as f:
        body = f.read()
    assert body[:1] == b"[" and body[-1:] == b"]" and len(body) > 2, "a chat file of the compact form"
    body = body[1:-1]
    with open(out, "wb") as f:
        f.write(b"[")
        for i in range(times):
            if i > 0:
                f.write(b",")
            f.write(body)
        f.write(b"]")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--out", required=True)
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--size-mb", type=float)
    g.add_argument("--one-chat", type=int)
    g.add_argument("--chats", type=int)
    g.add_argument("--conversations-mb", type=float)
    g.add_argument("--repeat")
    ap.add_argument("--times", type=int, default=10)
    ap.add_argument("--markdown", action="store_true")
    a = ap.parse_args()
    if a.repeat is not None:
        repeat(a.repeat, a.out, a.times)
        return
    gen = Gen(a.seed, a.markdown)
    if a.conversations_mb is not None:
        write_conversations(gen, a.out, a.conversations_mb)
        return
    chats = []
    if a.size_mb is not None:
        # Written a chat at a time, the same bytes as one dump of the list, so that files of
        # gigabytes need no more memory than their largest chat.
        with open(a.out, "w", encoding="utf-8") as f:
            f.write("[")
            for number, chat in enumerate(sized_chats(gen, a.size_mb), start=1):
                if number > 1:
                    f.write(",")
                f.write(json.dumps(chat, ensure_ascii=False, separators=(",", ":")))
            f.write("]")
        return
    if a.one_chat is not None:
        chats.append({"title": "Длинный чат", "messages": [gen.message(i) for i in range(a.one_chat)]})
        chats.append({"title": "Короткий чат", "messages": [gen.message(i) for i in range(4)]})
    else:
        chats = [gen.chat(gen.r.randint(0, 6), i + 1) for i in range(a.chats)]
    with open(a.out, "w", encoding="utf-8") as f:
        json.dump(chats, f, ensure_ascii=False, separators=(",", ":"))


if __name__ == "__main__":
    main()
