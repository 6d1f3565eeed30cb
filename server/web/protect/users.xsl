<?xml version="1.0" encoding="utf-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="utf-8"/>
<xsl:template match="/">
<html>
<head><title>Users</title><link rel="stylesheet" href="/style.css"/></head>
<body>
<header><h1>Users</h1></header>
<main>
<table>
<tr><th>#</th><th>User</th><th>Class</th></tr>
<xsl:for-each select="users/user">
<tr class="user"><td><xsl:value-of select="id"/></td><td><xsl:value-of select="username"/></td><td><xsl:value-of select="usermode"/></td></tr>
</xsl:for-each>
</table>
</main>
</body>
</html>
</xsl:template>
</xsl:stylesheet>
