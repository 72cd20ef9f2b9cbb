// Checks a page build: the ten files the shell embeds, no inline script, nonce-marked inline styles, and
// none of the fake bridge (the shipped pages must fail loudly without the shell, not fall back to it).
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

export function listFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...listFiles(p));
    else out.push(p);
  }
  return out;
}

// Members only the fake bridge has; a minifier keeps member names, so they survive in the bundle.
const FAKE_MARKERS = ["pushChannelMessage", "closedChannels", "openUrlError"];

/** Returns the problems found in the build at `dir` (empty when it is sound). */
export function checkDist(dir) {
  const problems = [];
  const files = listFiles(dir).map((p) => relative(dir, p).split("\\").join("/")).sort();
  const html = files.filter((f) => f.endsWith(".html"));
  const scripts = files.filter((f) => /^assets\/[^/]+\.js$/.test(f));
  const styles = files.filter((f) => /^assets\/[^/]+\.css$/.test(f));
  const images = files.filter((f) => /^[^/]+\.png$/.test(f));
  const expectHtml = ["index.html", "overlay.html", "toast.html"];
  if (JSON.stringify(html) !== JSON.stringify(expectHtml)) problems.push(`pages: ${html.join(", ")}`);
  if (scripts.length !== 4) problems.push(`scripts under assets/: ${scripts.join(", ")}`);
  if (styles.length !== 1) problems.push(`style sheets under assets/: ${styles.join(", ")}`);
  if (images.length !== 2) problems.push(`root images: ${images.join(", ")}`);
  if (files.length !== 10) problems.push(`${files.length} files: ${files.join(", ")}`);
  const shared = scripts.filter((f) => /^assets\/bridge-/.test(f));
  if (shared.length !== 1) problems.push("no single shared bridge chunk");

  for (const script of scripts) {
    const text = readFileSync(join(dir, script), "utf8");
    const found = FAKE_MARKERS.filter((m) => text.includes(m));
    if (found.length) problems.push(`${script}: fake bridge code (${found.join(", ")})`);
  }

  for (const page of html) {
    const text = readFileSync(join(dir, page), "utf8");
    for (const m of text.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
      if (!/\bsrc\s*=/.test(m[1])) problems.push(`${page}: inline script`);
      else if (m[2].trim() !== "") problems.push(`${page}: script element with a body`);
    }
    if (/\son[a-z]+\s*=/i.test(text)) problems.push(`${page}: inline event handler attribute`);
    for (const m of text.matchAll(/<style\b([^>]*)>/gi)) {
      if (!/nonce="__CSP_NONCE__"/.test(m[1])) problems.push(`${page}: style without the nonce placeholder`);
    }
    for (const ref of text.matchAll(/(?:src|href)="([^"]+)"/g)) {
      const target = ref[1].replace(/^\//, "");
      if (!files.includes(target)) problems.push(`${page}: refers to missing ${ref[1]}`);
    }
    if (shared.length === 1 && !text.includes(`/${shared[0]}`)) problems.push(`${page}: does not load the bridge chunk`);
  }
  const index = readFileSync(join(dir, "index.html"), "utf8");
  if (!/<title>Vistelo Agent<\/title>/.test(index)) problems.push("index.html: title");
  if (styles.length === 1 && !index.includes(`/${styles[0]}`)) problems.push("index.html: main style sheet not linked");
  if (!/rel="icon"[^>]*href="\/icon\.png"/.test(index)) problems.push("index.html: icon link");
  return problems;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const dir = process.argv[2] ?? "dist";
  const problems = checkDist(dir);
  if (problems.length) {
    console.error(`page build at ${dir} is not as the shell expects:\n  ${problems.join("\n  ")}`);
    process.exit(1);
  }
  console.log(`page build at ${dir}: 10 files, no inline script, no fake bridge`);
}
