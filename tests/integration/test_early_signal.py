"""A termination signal that arrives while start-up is still settling a pending update, before the signal handler
is installed, meets the inherited default disposition and ends the process at once."""

import json
import os
import shutil
import signal

import harness


class EarlySignal(harness.HavenorTest):
    def test_a_signal_during_the_revert_ends_the_process_by_default(self):
        app = self.bundle()
        shutil.copytree(app, self.app_support("updates", "previous", "Havenor.app"), symlinks=True)
        harness.write_text(self.app_support("updates", "pending_update.json"), json.dumps(
            {"target": "0.3.0", "from": "0.2.9", "attempts": 2, "reverted": False}, indent=2))
        # A copy tool that never finishes holds start-up inside the revert, before the handler exists.
        p = self.start(app, env={"PATH": harness.stalling_copy_tool(os.path.join(self.tmp, "slow-tools"))})
        self.wait_for(lambda: os.path.exists(app + ".reverting.copying"), what="the copy tool to start")
        p.signal(signal.SIGTERM)
        self.assertEqual(p.proc.wait(30), -signal.SIGTERM)


if __name__ == "__main__":
    harness.main()
