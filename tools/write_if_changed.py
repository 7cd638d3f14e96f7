"""Writes build outputs only when their bytes change, so that builds which
depend on timestamps (make, ninja) see an unchanged output as up to date."""
import os


def write_if_changed(path: str, data: bytes | str) -> None:
    if isinstance(data, str):
        data = data.encode()
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
