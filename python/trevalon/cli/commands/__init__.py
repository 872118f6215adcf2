"""One module per subcommand, each with `add_parser(sub)` and `run(args)`.

A command calls the steps of the layer below (`trevalon.cli`'s other
modules) and never imports another command."""
