"""Goal files of the AI agent that polishes draft-poster's mail text."""
