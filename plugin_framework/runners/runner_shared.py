# The request fields (every argument after METHOD) come on standard input, one a line, so
# that no other user sees them on a command line. Every argument is URL-encoded UTF-8. Errors
# the runner detects are printed on standard output too: the host then fails to read a document
# and keeps the text for the script's author.

# Only modules the interpreter has loaded anyway or that cost next to nothing: a plug-in run is
# one short process, and an import such as re takes longer than the runner's own work.
import io
import os
import sys

try:
    # The loader classes as the interpreter loaded them at start; importlib.machinery hands out
    # the same classes, but importing it loads the importlib package and warnings besides.
    from _frozen_importlib import ModuleSpec
    from _frozen_importlib_external import SourceFileLoader
except ImportError:
    from importlib.machinery import ModuleSpec, SourceFileLoader

XML_DECLARATION = '<?xml version="1.0" encoding="UTF-8" ?>'
METHODS = ("run_process", "syntax_check", "run_preference", "run_callback")
ENTITIES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", "'": "&apos;", '"': "&quot;"}
CONTROLS = [chr(code) for code in (*range(0x20), 0x7F)]
# Markup becomes entities and control characters spaces; the lenient form keeps tabs and line
# breaks.
STRICT_ESCAPES = str.maketrans({**ENTITIES, **dict.fromkeys(CONTROLS, " ")})
LENIENT_ESCAPES = str.maketrans(
    {**ENTITIES, **dict.fromkeys([c for c in CONTROLS if c not in "\t\n\r"], " ")})
HEX_DIGITS = b"0123456789ABCDEFabcdef"


class RunnerError(Exception):
    """An error the runner reports on standard output."""


def emit(text):
    # Lone surrogates cannot be written as UTF-8; they become "?" rather than end the run.
    sys.stdout.buffer.write(text.encode("utf-8", "replace"))
    sys.stdout.flush()


def url_decode(data):
    """"+" becomes a space and each "%" with two hex digits the byte they give; any other "%"
    stays as it is."""
    pieces = data.replace(b"+", b" ").split(b"%")
    decoded = bytearray(pieces[0])
    for piece in pieces[1:]:
        if len(piece) >= 2 and piece[0] in HEX_DIGITS and piece[1] in HEX_DIGITS:
            decoded.append(int(piece[:2], 16))
            decoded += piece[2:]
        else:
            decoded += b"%" + piece
    return bytes(decoded)


def argument_bytes(argument):
    return url_decode(os.fsencode(argument))


def argument_text(argument):
    """Arguments arrive as URL-encoded UTF-8; malformed bytes become U+FFFD."""
    return argument_bytes(argument).decode("utf-8", "replace")


def argument_integer(text):
    """The whole number the text starts with, after white space; 0 when there is none."""
    rest = text.lstrip()
    sign = rest[:1] if rest[:1] in ("+", "-") else ""
    digits = ""
    for character in rest[len(sign):]:
        if character not in "0123456789":
            break
        digits += character
    return int(sign + digits) if digits else 0


def read_request_arguments():
    """The request fields after the method, one a line on standard input."""
    data = sys.stdin.buffer.read() if sys.stdin is not None else b""
    words = data.split(b"\n")
    if words[-1] == b"":
        words.pop()
    return words


def plain_text(value):
    """A value as text; bytes are read as UTF-8."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode("utf-8", "replace")
    return str(value)


def escape_text(text, lenient):
    return text.translate(LENIENT_ESCAPES if lenient else STRICT_ESCAPES)


def is_mapping(value):
    if isinstance(value, dict):
        return True
    from collections.abc import Mapping  # only for the rare answer that is no dict

    return isinstance(value, Mapping)


def convert(value, limit, lenient):
    """Cut to the limit (None: none), then escape; the limit counts characters of the raw text."""
    text = plain_text(value)
    if limit is not None:
        text = text[:limit]
    return escape_text(text, lenient)


#@ruvo-runner-part
def load_entry_point(path, method):
    """Imports the plug-in under its file's stem, with its folder first on the search path so
    that it can import its neighbours. A file that does not import and a name that does not
    exist end the runner with Python's own message."""
    path = os.path.abspath(path)
    folder, file_name = os.path.split(path)
    name = os.path.splitext(file_name)[0]
    sys.path.insert(0, folder)
    # Plug-in folders are installed and removed file by file; a cache folder would be left.
    sys.dont_write_bytecode = True
    loader = SourceFileLoader(name, path)
    module_spec = ModuleSpec(name, loader, origin=path)
    module_spec.has_location = True
    # The attributes an import gives a top-level module from a file, set here rather than by
    # importlib.util, whose imports would cost more than the rest of the runner.
    module = type(sys)(name)
    module.__spec__ = module_spec
    module.__loader__ = loader
    module.__package__ = ""
    module.__file__ = path
    module.__cached__ = module_spec.cached
    sys.modules[name] = module
    loader.exec_module(module)
    entry = getattr(module, "ruvo_plugin_" + method)
    if not callable(entry):
        raise RunnerError("error : plugin module load error2.")
    return entry


def request_of(arguments, first, second):
    """A processing or callback request: two texts, the proxy settings and, optionally, the path."""
    request = {
        first: argument_text(arguments[2]),
        second: argument_text(arguments[3]),
        "proxy_name": argument_text(arguments[4]),
        "proxy_port": argument_integer(argument_text(arguments[5])),
        "proxy_username": argument_text(arguments[6]),
        "proxy_password": argument_text(arguments[7]),
    }
    if len(arguments) == 9:
        request["path"] = argument_text(arguments[8])
    return request


def run(arguments):
    count = len(arguments)
    if count < 2:
        raise RunnerError("error : argument error.")
    method = argument_text(arguments[1])
    if method not in METHODS:
        raise RunnerError("error : plugin method load error.")
    if method == "syntax_check":
        emit("syntax ok\n")
        return
    arguments = [*arguments, *read_request_arguments()]
    count = len(arguments)

    # The plug-in path stays in the file system's form: it names a file, whatever its encoding.
    entry = load_entry_point(os.fsdecode(argument_bytes(arguments[0])), method)

    if method == "run_process":
        if count not in (8, 9):
            raise RunnerError("error : run_process() argument error.")
        emit(answer_document(entry(request_of(arguments, "composition_string", "reading_string"))))
    elif method == "run_preference":
        if count != 3:
            raise RunnerError("error : run_preference() argument error.")
        entry({"path": argument_text(arguments[2])})
    else:
        if count not in (8, 9):
            raise RunnerError("error : run_callback() argument error.")
        entry(request_of(arguments, "candidate_string", "composition_string"))


def main():
    try:
        run(sys.argv[1:])
    except RunnerError as error:
        emit(str(error) + "\n")
        return 1
    return 0


# ---- the fork server ------------------------------------------------------------------------
#
#   python RUNNER --serve
#
# A host keeps one warm interpreter per language and family: the runner is loaded once, and each
# call is a child forked from it that does what a runner process of its own does. Standard input
# and output are the host's private control channel, one line a message:
#
#   host:   IN OUT ERR FOLDER ARGUMENT...   a call: the host's descriptors that become the
#                                           child's standard streams, its URL-encoded working
#                                           folder and the runner's arguments
#   host:   reap PID                        the host is done with the child
#   server: ready                           once, when the runner is loaded
#   server: PID                             the call's child, or a negative errno value
#
# The server ends when the host closes the channel, and each child with its server.


def serve():
    import atexit  # noqa: F401  (for end_call, loaded here once rather than in each call)
    import ctypes
    import gc

    prctl = ctypes.CDLL(None, use_errno=True).prctl
    host = os.getppid()
    server = os.getpid()
    control_in = os.fdopen(os.dup(0), "rb")
    control_out = os.dup(1)
    # Nothing of the server may write to the channel or read from it by accident.
    null = os.open(os.devnull, os.O_RDWR)
    os.dup2(null, 0)
    os.dup2(null, 1)
    os.close(null)
    # The server's objects go to the collector's permanent generation: a child's collections
    # then scan only what the child made, instead of writing to (and so copying) every page the
    # server holds.
    gc.collect()
    gc.freeze()
    context = (prctl, host, server, control_in, control_out)
    os.write(control_out, b"ready\n")
    spare = None
    for line in control_in:
        words = line.split()
        if len(words) == 2 and words[0] == b"reap":
            try:
                os.waitpid(int(words[1]), 0)
            except (ChildProcessError, ValueError):
                pass
            continue
        if len(words) < 5:
            os.write(control_out, b"-22\n")
            continue
        try:
            answer = hand_over(spare or fork_spare(context), line)
            if answer == b"":  # the spare ended before it took the call: once more, afresh
                answer = hand_over(fork_spare(context), line)
        except OSError as error:
            answer = b"%d" % -(error.errno or 5)
        os.write(control_out, (answer or b"-5") + b"\n")
        # The next call's child is forked now, while this one runs, rather than when it comes.
        try:
            spare = fork_spare(context)
        except OSError:
            spare = None
    return 0


def fork_spare(context):
    """Forks the child for the next call: it prepares while it waits for the call. Returns its
    process id and the server's ends of the pipes to it."""
    calls, replies = os.pipe(), os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(calls[1])
        os.close(replies[0])
        serve_call(context, calls[0], replies[1])
    os.close(calls[0])
    os.close(replies[1])
    return pid, calls[1], replies[0]


def hand_over(spare, line):
    """Gives the call to the spare child; its process id or a negative errno value, or b""
    when the spare had ended."""
    pid, calls, replies = spare
    try:
        os.write(calls, line)
        answer = os.read(replies, 64).strip()
    except OSError:
        answer = b""
    finally:
        os.close(calls)
        os.close(replies)
    if answer == b"":
        os.waitpid(pid, 0)
        return b""
    return b"%d" % pid if answer == b"0" else answer


def serve_call(context, calls, replies):
    """In the child: prepares, waits for its call, becomes the call's runner process and runs
    main(); never returns."""
    prctl, host, server, control_in, control_out = context
    try:
        prctl(1, 9)  # PR_SET_PDEATHSIG: SIGKILL when the server ends
        if os.getppid() != server:
            os._exit(1)
        control_in.close()
        os.close(control_out)
        warm_up()
        line = b""
        while not line.endswith(b"\n"):
            chunk = os.read(calls, 4096)
            if not chunk:
                os._exit(0)  # the server ended, or gave up on this child
            line += chunk
        os.close(calls)
        words = line.split()
        streams = []
        try:
            for number, flags in zip(words[:3], (os.O_RDONLY, os.O_WRONLY, os.O_WRONLY)):
                streams.append(os.open(b"/proc/%d/fd/%s" % (host, number), flags))
            os.setpgid(0, 0)
        except OSError as error:
            os.write(replies, b"%d\n" % -(error.errno or 5))
            os._exit(1)
        # From here on the host may close its copies of the descriptors.
        os.write(replies, b"0\n")
        os.close(replies)
        for target, stream in enumerate(streams):
            os.dup2(stream, target)
            os.close(stream)
        os.chdir(url_decode(words[3]))
    except BaseException:  # the call cannot start; the host sees it end without output
        os._exit(1)
    sys.argv = [sys.argv[0], *(os.fsdecode(argument) for argument in words[4:])]
    try:
        code = main()
    except SystemExit as stop:
        code = stop.code
    except BaseException:  # as the interpreter reports an exception nobody caught
        sys.excepthook(*sys.exc_info())
        code = 1
    os._exit(end_call(code))


WARM_UP_PLUGIN = """
def ruvo_plugin_run_process(request):
    return {"candidate": [{"hyoki": request["composition_string"] + str(n)} for n in range(3)]}
"""


def warm_up():
    """Runs what a call runs, on a made-up plug-in and request, and throws the results away:
    the pages a call writes to are then this child's own before its call comes, instead of
    copied one by one while the host waits. Nothing of it is left where a plug-in could see it."""
    try:
        warm_up_call()
    except Exception:  # only a loss of time
        pass


def warm_up_call():
    path = os.path.abspath("warm_up.py")
    os.path.splitext(os.path.split(path)[1])
    namespace = {"__name__": "warm_up", "__builtins__": __builtins__}
    exec(compile(WARM_UP_PLUGIN, path, "exec"), namespace)
    fields = [b"a", b"a", b"", b"0", b"", b"", b"/"]
    arguments = [argument_text(field) for field in [b"", b"run_process", *fields]]
    entry = namespace["ruvo_plugin_run_process"]
    answer_document(entry(request_of(arguments, "composition_string", "reading_string")))
    ModuleSpec("warm_up", SourceFileLoader("warm_up", path), origin=path)
    type(sys)("warm_up")


WRITABLE_FILES = (io.TextIOWrapper, io.BufferedWriter, io.BufferedRandom)


def end_call(code):
    """What the interpreter's own exit does that anyone can see, for the exit status `code`:
    the plug-in's threads are waited for, its exit functions run and everything it wrote is
    flushed. The rest of the interpreter's teardown is skipped: it would write to nearly every
    page inherited from the server, which costs more than the whole call. (Objects left at exit
    are not promised their __del__ by the language either.)"""
    import atexit
    import gc

    if code is None:
        code = 0
    elif not isinstance(code, int):
        print(code, file=sys.stderr)
        code = 1
    threading = sys.modules.get("threading")
    if threading is not None and hasattr(threading, "_shutdown"):
        threading._shutdown()
    atexit._run_exitfuncs()
    # The files the plug-in left open: with the server's objects frozen, only the call's own
    # objects are listed. Text layers first, so that their buffers reach the byte layers.
    # (The concrete classes: a check against the abstract ones would fill their caches, in pages
    # of the server.)
    files = [item for item in gc.get_objects() if isinstance(item, WRITABLE_FILES)]
    files.sort(key=lambda item: not isinstance(item, io.TextIOWrapper))
    for stream in (*files, sys.stdout, sys.stderr, sys.__stdout__, sys.__stderr__):
        try:
            if stream is not None and not stream.closed:
                stream.flush()
        except Exception:  # a reader that went away: the interpreter ignores it at exit too
            pass
    return code & 0xFF


if __name__ == "__main__":
    sys.exit(serve() if sys.argv[1:] == ["--serve"] else main())
