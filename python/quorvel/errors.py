"""The one exception of the package: a run that failed."""


class RunError(Exception):
    """A run that failed, as the program reports it.

    ``str(error)`` is exactly the text the program writes to ReturnMsg.txt for
    that failure; ``error.console`` is the line it writes to standard error
    after ``quorvel_99: `` (which file, key or word, and where), often the
    same text.
    """

    def __init__(self, message, console=None):
        super().__init__(message)
        self.message = message
        self.console = message if console is None else console

    def __reduce__(self):
        return (type(self), (self.message, self.console))
