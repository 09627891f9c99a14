// The maker's site on the loopback for the page's tests: an HTTPS stub whose throw-away
// certificate names the program's own hosts (the host's --http-stub and --ca-file flags send
// them there), and a launcher that stands in for the browser and notes every link it is given.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";

const HOSTS = ["www.ziviziruzede.com", "ziviziruzede.com", "ntfy.sh", "quenlar.com", "www.quenlar.com"];

// Answers each path as told ({status, body} or a function of the request) and records every
// request: method, path and the body as text.
export async function startStub(dir) {
  mkdirSync(dir, { recursive: true });
  const key = join(dir, "stub.key");
  const cert = join(dir, "stub.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=kivo-page-stub", "-addext", `subjectAltName=IP:127.0.0.1,${HOSTS.map((h) => "DNS:" + h).join(",")}`,
    "-keyout", key, "-out", cert], { stdio: "ignore" });
  const routes = new Map();
  const requests = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const path = req.url.split("?")[0];
      const r = { method: req.method, path, body };
      requests.push(r);
      let answer = routes.get(path) ?? { status: 404, body: "" };
      if (typeof answer === "function") answer = answer(r);
      res.writeHead(answer.status ?? 200, { "Content-Type": "application/json" });
      res.end(typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? null));
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    port: server.address().port,
    ca: cert,
    args: () => ["--http-stub", String(server.address().port), "--ca-file", cert],
    route: (path, answer) => routes.set(path, answer),
    requests: (path) => requests.filter((r) => !path || r.path === path),
    stop: () => new Promise((ok) => server.close(ok)),
  };
}

// The host's default handler for web links and folders: a script that writes its arguments to
// a file, so no test ever starts a browser.
export function launcher(home) {
  const apps = join(home, ".local/share/applications");
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(home, ".config"), { recursive: true });
  const log = join(home, "launched");
  const script = join(home, "launcher.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(join(apps, "kivo-test-launcher.desktop"), `[Desktop Entry]\nType=Application\nName=Launcher\nExec=${script} %U\n`);
  writeFileSync(join(home, ".config/mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=kivo-test-launcher.desktop\nx-scheme-handler/https=kivo-test-launcher.desktop\n" +
    "inode/directory=kivo-test-launcher.desktop\ntext/html=kivo-test-launcher.desktop\n");
  return () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []);
}
